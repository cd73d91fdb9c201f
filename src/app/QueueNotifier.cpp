#include "app/QueueNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

#include <cstdio>

#include "appcore/QueueEstimate.h"

namespace tovi {
namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";
const QString kOpenAction = "open-folder";

// A session bus to talk to. Without an address libdbus would try to start a bus of its
// own for the X display, which is not this program's business.
bool SessionBusKnown() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

void Log(const QString &text) { std::fprintf(stderr, "tovi-converter: %s\n", qPrintable(text)); }

} // namespace

TQueueNotifier::TQueueNotifier(ICompletionActions &actions, QObject *parent)
    : QObject(parent), actions_(actions) {}

bool TQueueNotifier::ListenOnce() {
  if (listening_) return true;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The service tells every client of each click and close; only this program's own
  // notifications (by their ids) are acted on.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(OnActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(OnClosed(uint, uint)));
  listening_ = true;
  return true;
}

void TQueueNotifier::Notify(int converted, int failed, const std::string &outputFolder) {
  if (!SessionBusKnown() || !ListenOnce()) {
    Log("no desktop notification: there is no session bus");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QStringList actions;
  // "default" is a click on the notification itself.
  if (converted > 0 && !outputFolder.empty())
    actions << "default"
            << "Open the output folder" << kOpenAction << "Open the output folder";
  QVariantMap hints;
  hints["desktop-entry"] = QString("tovi-converter");
  hints["category"] = QString(failed > 0 ? "transfer.error" : "transfer.complete");
  call << QString("Tovi Video Converter") << uint(0) << QString("tovi-converter")
       << QString("Conversion finished") << QString::fromStdString(QueueEndText(converted, failed)) << actions
       << hints << int(-1);
  auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  const std::string folder = actions.isEmpty() ? std::string() : outputFolder;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher *w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      Log("no desktop notification: " + reply.error().message());
      return;
    }
    lastId_ = reply.value();
    if (!folder.empty()) folders_[lastId_] = folder;
  });
}

void TQueueNotifier::OnActionInvoked(uint id, const QString &action) {
  const auto it = folders_.find(id);
  if (it == folders_.end() || (action != kOpenAction && action != "default")) return;
  actions_.OpenOutputFolder(it->second);
}

void TQueueNotifier::OnClosed(uint id, uint) { folders_.erase(id); }

} // namespace tovi
