// Knowing when the queue ends, through the real window: the title bar and the row show
// the time left while the run goes on, and at its end a notification reaches the
// desktop's notification service (here a small one of the test's own, on a private
// session bus) saying what came of the run; its action opens the output folder through
// the program's completion actions. With no service on the bus the run ends as usual.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/QueueNotifier.h"
#include "app/widgets/FileListView.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";

// A session bus of the test's own: nothing of the desktop's answers on it.
class PrivateBus {
public:
  PrivateBus() {
    const std::string socket = (dir_.path() / "bus").string();
    const std::string config = (dir_.path() / "bus.conf").string();
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    FILE *out = ::popen(("dbus-daemon --fork --print-pid --config-file=" + config + " 2>&1").c_str(), "r");
    if (!out) return;
    char line[64] = {};
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
    address_ = "unix:path=" + socket;
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;
  bool Running() const { return pid_ > 0; }
  const std::string &Address() const { return address_; }

private:
  TempDir dir_;
  int pid_ = 0;
  std::string address_;
};

// The notification service as a desktop has it, reduced to what a test looks at: each
// Notify call, answered with a new id.
class FakeNotifications final : public QDBusVirtualObject {
public:
  struct TCall {
    QString app, summary, body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
  };

  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    if (message.interface() != kInterface) return false;
    if (message.member() == "GetCapabilities") {
      connection.send(message.createReply(QStringList{"actions", "body"}));
      return true;
    }
    if (message.member() != "Notify" || message.arguments().size() != 8) return false;
    const QList<QVariant> a = message.arguments();
    TCall call;
    call.app = a[0].toString();
    call.summary = a[3].toString();
    call.body = a[4].toString();
    call.actions = a[5].toStringList();
    call.hints = qdbus_cast<QVariantMap>(a[6]);
    call.id = ++lastId_ + 100;
    calls.push_back(call);
    connection.send(message.createReply(call.id));
    return true;
  }
  QString introspect(const QString &) const override { return {}; }

  std::vector<TCall> calls;

private:
  uint lastId_ = 0;
};

class QueueEndTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Running()) << "dbus-daemon did not start";
    // Before the application: the program's session bus is the private one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str(), 1);
    WindowTest::SetUp();
  }
  void TearDown() override {
    ASSERT_NO_FATAL_FAILURE(CancelRunIfAny());
    WindowTest::TearDown();
    bus_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Starts the checked rows without the progress window's own folder opening and waits
  // for the run's end, answering every message box (kept in boxes_). While it runs, the
  // window's titles and the rows' Progress texts are noted.
  void RunToTheEnd() {
    boxes_.clear();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          boxes_.push_back(box->text().toStdString());
          box->button(QMessageBox::Ok)->click();
        }
      if (!window_->Running()) return;
      titles_.insert(window_->windowTitle());
      for (int r = 0; r < window_->FileList()->topLevelItemCount(); ++r)
        rowTexts_.insert(window_->FileList()->topLevelItem(r)->text(TFileListView::colProgress));
      if (auto *left = window_->ProgressWindow()
                           ? window_->ProgressWindow()->findChild<QLabel *>("lblQueueLeft")
                           : nullptr)
        queueTexts_.insert(left->text());
    });
    watcher.start(20);
    actions_.opened.clear();
    ASSERT_TRUE(window_->StartConversion());
    window_->ProgressWindow()->OpenFolderBox()->setChecked(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
    QTest::qWait(100);
  }

  static bool AnyMatches(const std::set<QString> &texts, const QString &pattern) {
    const QRegularExpression re(pattern);
    for (const QString &t : texts)
      if (re.match(t).hasMatch()) return true;
    return false;
  }

  std::unique_ptr<PrivateBus> bus_;
  std::vector<std::string> boxes_;
  std::set<QString> titles_, rowTexts_, queueTexts_;
};

TEST_F(QueueEndTest, TheRunShowsItsTimeLeftAndItsEndReachesTheNotificationService) {
  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), "fake");
  ASSERT_TRUE(service.isConnected());
  FakeNotifications fake;
  ASSERT_TRUE(service.registerVirtualObject(kPath, &fake));
  ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

  // One file converts; the other is gone by the start and cannot be.
  TempDir sources;
  const std::string gone = (sources.path() / "gone.mp4").string();
  fs::copy_file(FixturePath("h264_aac.mp4"), gone);
  ASSERT_EQ(window_->AddFiles({FixturePath("long_clip.mp4"), gone}), 2);
  fs::remove(gone);
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
  ASSERT_EQ(window_->Rows()[0].State, TRowState::Done);

  // While it ran: the share and time left of the whole queue in the title, the row's own
  // time left beside its percentage, and the queue's in the progress window.
  EXPECT_TRUE(AnyMatches(titles_, R"(^Tovi - \d+% - \d+:\d\d left$)")) << titles_.size();
  EXPECT_TRUE(AnyMatches(rowTexts_, R"(^\d+%, \d+:\d\d left$)")) << rowTexts_.size();
  EXPECT_TRUE(AnyMatches(queueTexts_, R"(^\d+:\d\d left \(\d+% done\)$)")) << queueTexts_.size();
  // Afterwards the title is the program's again and the row shows its outcome only.
  EXPECT_EQ(window_->windowTitle(), "Tovi Video Converter");
  EXPECT_EQ(window_->FileList()->topLevelItem(0)->text(TFileListView::colProgress), "100%");
  // The row that could not be converted says why.
  EXPECT_TRUE(
      window_->FileList()->topLevelItem(1)->text(TFileListView::colProgress).startsWith("Not converted: "));

  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 1; }, 10000));
  const FakeNotifications::TCall &call = fake.calls[0];
  EXPECT_EQ(call.app, "Tovi Video Converter");
  EXPECT_EQ(call.summary, "Conversion finished");
  EXPECT_EQ(call.body, "1 file converted, 1 failed");
  EXPECT_TRUE(call.actions.contains("open-folder")) << call.actions.join(",").toStdString();
  EXPECT_TRUE(call.actions.contains("default"));
  EXPECT_EQ(call.hints.value("desktop-entry").toString(), "tovi-converter");
  EXPECT_TRUE(actions_.opened.empty()); // the progress window's choice was off

  // The program has the service's answer; a click on another program's notification does
  // nothing, a click on the action opens the output folder.
  const TQueueNotifier *notifier = window_->findChild<TQueueNotifier *>();
  ASSERT_NE(notifier, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notifier->LastId() == call.id; }, 10000));
  const auto invoke = [&](uint id, const QString &action) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
    signal << id << action;
    ASSERT_TRUE(service.send(signal));
  };
  invoke(call.id + 7, "open-folder");
  invoke(call.id, "open-folder");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !actions_.opened.empty(); }, 10000));
  QTest::qWait(100);
  ASSERT_EQ(actions_.opened.size(), 1u);
  EXPECT_EQ(fs::path(actions_.opened[0]), out_.path());

  // Without a notification service on the bus the run ends as before: no message about
  // it, no folder opened.
  service.unregisterService("org.freedesktop.Notifications");
  service.unregisterObject(kPath);
  window_->ClearList();
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  ASSERT_NO_FATAL_FAILURE(RunToTheEnd());
  EXPECT_EQ(window_->Rows()[0].State, TRowState::Done);
  QTest::qWait(300); // the service's refusal comes back meanwhile
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_TRUE(actions_.opened.empty());
  EXPECT_EQ(fake.calls.size(), 1u);
  QDBusConnection::disconnectFromBus("fake");
}

} // namespace
