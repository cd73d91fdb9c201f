// Folders dropped on the main window's list: every media file below them is listed, in
// natural order, the other files are counted in the status bar, the window keeps
// answering while the files are looked at, and Cancel keeps the rows found so far.
#include <gtest/gtest.h>

#include <time.h>

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "WindowTestSupport.h"
#include "app/MainWindow.h"
#include "app/PreferenceWindow.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/DecodedMedia.h"
#include "app/widgets/FileListView.h"

using namespace tovi;
using namespace tovi::test;
namespace fs = std::filesystem;

namespace {

// The GUI thread's longest stretch of work between two turns of its event loop. Work of
// this thread only (its CPU time), so that a machine busy with other programs, which
// delays the turns without this thread doing anything, cannot break the bound.
#if defined(__SANITIZE_THREAD__)
// The thread checker makes our code about twenty times slower (28 ms become 550); probing
// on this thread, the fault the bound is there for, takes seconds under it.
constexpr double kLongestStallMs = 2000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kLongestStallMs = 400; // the address checker slows every step several times
#else
constexpr double kLongestStallMs = 100;
#endif

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Watches the event loop with a timer: the most CPU time the GUI thread spent between
// two ticks, and what the status bar showed meanwhile.
class LoopWatch {
public:
  explicit LoopWatch(TMainWindow &window) : window_(window) {
    last_ = ThreadCpuMs();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = ThreadCpuMs();
      longestMs_ = std::max(longestMs_, now - last_);
      last_ = now;
      longestWallMs_ = std::max(longestWallMs_, static_cast<double>(wall_.restart()));
      if (window_.ScanProgress()->isVisible() && window_.ScanProgress()->maximum() > 0 &&
          window_.ScanProgress()->value() > 0)
        sawProgress_ = true;
      const int rows = static_cast<int>(window_.Rows().size());
      if (window_.ScanningFolders() && rows > 0) sawRowsWhileScanning_ = true;
    });
    wall_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(5);
  }
  ~LoopWatch() {
    // For the record only: the wall clock also counts the waits for a busy machine's CPU.
    std::printf("longest turn of the event loop: %.1f ms of work, %.1f ms on the clock\n", longestMs_,
                longestWallMs_);
  }
  double LongestMs() const { return longestMs_; }
  bool SawProgress() const { return sawProgress_; }
  bool SawRowsWhileScanning() const { return sawRowsWhileScanning_; }

private:
  TMainWindow &window_;
  QTimer timer_;
  QElapsedTimer wall_;
  double last_ = 0, longestMs_ = 0, longestWallMs_ = 0;
  bool sawProgress_ = false, sawRowsWhileScanning_ = false;
};

void Link(const std::string &fixture, const fs::path &to) {
  fs::create_directories(to.parent_path());
  fs::create_hard_link(FixturePath(fixture), to);
}

void WriteText(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// 300 files: 200 media in "disc 1", "disc 2", "disc 10" and a subfolder of each, named
// so that only a natural order lists them right, made in a shuffled order; 100 pictures,
// subtitles and text files among them. Returns the media in the order the list must show.
std::vector<std::string> MakeLibrary(const fs::path &root, int &others) {
  struct Item {
    fs::path path;
    int kind; // 0 media, 1 picture, 2 subtitles, 3 text
  };
  std::vector<Item> items;
  std::vector<std::string> expected;
  const char *const fixtures[] = {"h264_aac.mp4", "audio_only.mp3", "vp8_vorbis.webm", "audio_only.wav"};
  int made = 0;
  for (const std::string disc : {"disc 1", "disc 2", "disc 10"})
    for (const std::string inner : {"", "/extras"})
      for (int i = 1; i <= 34 && made < 200; ++i, ++made) {
        const fs::path clip = root / (disc + inner) / ("clip" + std::to_string(i) + ".media");
        expected.push_back(clip.string());
        items.push_back({clip, 0});
      }
  others = 0;
  for (int i = 1; others < 100; ++i)
    for (const std::string disc : {"disc 1", "disc 2", "disc 10"})
      if (others < 100)
        items.push_back({root / disc / ("clip" + std::to_string(i) + ".info"), 1 + others++ % 3});
  std::shuffle(items.begin(), items.end(), std::mt19937(11));
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkYellow);
  for (std::size_t n = 0; n < items.size(); ++n) {
    const Item &item = items[n];
    switch (item.kind) {
    case 0: Link(fixtures[n % 4], item.path); break;
    case 1:
      fs::create_directories(item.path.parent_path());
      picture.save(QString::fromStdString(item.path.string()), n % 2 ? "PNG" : "JPG");
      break;
    case 2: WriteText(item.path, "1\n00:00:00,500 --> 00:00:01,500\nA line of dialogue\n\n"); break;
    default: WriteText(item.path, "Notes about this disc.\n");
    }
  }
  return expected;
}

void DropOnList(TMainWindow &window, const std::vector<std::string> &paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string &p : paths)
    urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  QWidget *target = window.FileList()->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  ASSERT_TRUE(drop.isAccepted());
}

std::vector<std::string> Captions(const TMainWindow &window) {
  std::vector<std::string> captions;
  for (const TFileRow &r : window.Rows())
    captions.push_back(r.Caption);
  return captions;
}

class FolderAddingTest : public WindowTest {};

TEST_F(FolderAddingTest, ADroppedLibraryIsListedInNaturalOrderWhileTheWindowAnswers) {
  TempDir library;
  const fs::path root = library.path() / "Library";
  int others = 0;
  const std::vector<std::string> media = MakeLibrary(root, others);
  ASSERT_EQ(media.size() + static_cast<std::size_t>(others), 300u);

  LoopWatch watch(*window_);
  ASSERT_NO_FATAL_FAILURE(DropOnList(*window_, {root.string()}));
  // The drop returns before a single file is probed: the looking goes on behind the window.
  EXPECT_TRUE(window_->ScanningFolders());
  EXPECT_TRUE(window_->ScanProgress()->isVisible());
  EXPECT_TRUE(window_->ScanCancelButton()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ScanningFolders(); }, kLongWaitMs));

  ASSERT_EQ(Captions(*window_), media);
  EXPECT_EQ(window_->ScanStatus()->text().toStdString(),
            "Added 200 files from Library; skipped 100 that are not media");
  EXPECT_FALSE(window_->ScanProgress()->isVisible());
  EXPECT_FALSE(window_->ScanCancelButton()->isVisible());
  EXPECT_TRUE(watch.SawProgress()) << "the progress bar never moved";
  EXPECT_LT(watch.LongestMs(), kLongestStallMs) << "the GUI thread worked that long without answering";
  // The rows carry what Add gives them: checked, the duration, an output name.
  const TFileRow &first = window_->Rows().front();
  EXPECT_TRUE(first.Checked);
  EXPECT_GE(first.Record.DurationSeconds, 1);
  EXPECT_EQ(fs::path(first.Record.DestinationFile).parent_path(), out_.path());
  EXPECT_TRUE(window_->StartButton()->isEnabled());

  // The same folder again adds nothing twice.
  ASSERT_NO_FATAL_FAILURE(DropOnList(*window_, {(root / "disc 2").string()}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ScanningFolders(); }, kLongWaitMs));
  EXPECT_EQ(window_->Rows().size(), media.size());
}

TEST_F(FolderAddingTest, CancelKeepsTheRowsFoundSoFarAndTheMenuAndShortcutOpenAFolder) {
  ASSERT_EQ(window_->AddFiles({FixturePath("short_clip.mp4")}), 1);
  ASSERT_TRUE(window_->StartButton()->isEnabled());
  TempDir library;
  const fs::path root = library.path() / "Big";
  std::vector<std::string> media;
  for (int i = 1; i <= 2000; ++i) {
    media.push_back((root / ("part" + std::to_string(i) + ".mp3")).string());
    Link("audio_only.mp3", media.back());
  }
  ASSERT_NO_FATAL_FAILURE(DropOnList(*window_, {root.string()}));
  EXPECT_FALSE(window_->StartButton()->isEnabled()) << "Start waits for the folder's rows";
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Rows().size() >= 6; }, kLongWaitMs));
  window_->ScanCancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ScanningFolders(); }, kLongWaitMs));
  const std::vector<std::string> rows = Captions(*window_);
  ASSERT_GE(rows.size(), 6u);
  ASSERT_LT(rows.size(), media.size() + 1) << "the scan went on after Cancel";
  // The first row is the file added before; the rest are the folder's first files, in order.
  EXPECT_EQ(rows.front(), FixturePath("short_clip.mp4"));
  EXPECT_TRUE(std::equal(rows.begin() + 1, rows.end(), media.begin()));
  const std::string status = window_->ScanStatus()->text().toStdString();
  EXPECT_EQ(status, "Stopped: added " + std::to_string(rows.size() - 1) +
                        " files from Big; skipped 0 that are not media");
  EXPECT_TRUE(window_->StartButton()->isEnabled());

  // The File menu offers it right after Add.
  const QList<QAction *> fileMenu = window_->menuBar()->actions().front()->menu()->actions();
  const auto add =
      std::find_if(fileMenu.begin(), fileMenu.end(), [](QAction *a) { return a->text() == "&Add"; });
  ASSERT_NE(add, fileMenu.end());
  ASSERT_NE(add + 1, fileMenu.end());
  EXPECT_EQ(*(add + 1), window_->AddFolderAction());

  // Ctrl+Shift+O asks for a folder and adds what is below it.
  TempDir other;
  Link("h264_aac.mp4", other.path() / "chosen" / "film.mp4");
  bool dialogSeen = false;
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
      dialogSeen = true;
      dialog->setDirectory(QString::fromStdString(other.path().string()));
      dialog->selectFile(QString::fromStdString((other.path() / "chosen").string()));
      static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as its Choose button
    }
  });
  chooser.start(20);
  window_->activateWindow(); // shortcuts reach the active window
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  chooser.stop();
  EXPECT_TRUE(dialogSeen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ScanningFolders(); }, kLongWaitMs));
  EXPECT_EQ(window_->Rows().back().Caption, (other.path() / "chosen" / "film.mp4").string());
}

// With the preference on, the files of a dropped folder are converted into the same
// subfolders below the output folder; two files of one name in different subfolders keep
// their names.
TEST_F(FolderAddingTest, TheKeptFolderStructureGoesUnderTheOutputFolder) {
  bool ticked = false;
  QTimer preferences;
  QObject::connect(&preferences, &QTimer::timeout, [&] {
    if (auto *dialog = qobject_cast<TPreferenceWindow *>(QApplication::activeModalWidget())) {
      EXPECT_FALSE(dialog->KeepFolders()->isChecked()) << "off until chosen";
      dialog->KeepFolders()->click();
      ticked = dialog->KeepFolders()->isChecked();
      dialog->OkButton()->click();
    }
  });
  preferences.start(20);
  window_->OpenPreferences();
  preferences.stop();
  ASSERT_TRUE(ticked);

  TempDir library;
  const fs::path root = library.path() / "Trip";
  Link("h264_aac.mp4", root / "day 1" / "clip.mp4");
  Link("mpeg4_mp3.avi", root / "day 2" / "clip.avi");
  Link("short_clip.mp4", root / "intro.mp4");
  ASSERT_NO_FATAL_FAILURE(DropOnList(*window_, {root.string()}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->ScanningFolders(); }, kLongWaitMs));
  ASSERT_EQ(window_->Rows().size(), 3u);
  // A profile chosen after the adding plans the names in the same subfolders.
  ASSERT_TRUE(window_->ProfileTree()->ChooseProfile(2200)); // Matroska
  const std::vector<fs::path> expected = {out_.path() / "Trip" / "day 1" / "clip_(new).mkv",
                                          out_.path() / "Trip" / "day 2" / "clip_(new).mkv",
                                          out_.path() / "Trip" / "intro_(new).mkv"};
  for (std::size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ(window_->Rows()[r].Record.DestinationFile, expected[r].string());

  ASSERT_TRUE(window_->StartConversion());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
  EXPECT_EQ(window_->FinishedCount(), 3);
  const double lengths[] = {2.0, 2.0, 1.0};
  for (std::size_t r = 0; r < expected.size(); ++r) {
    const DecodedMedia m = DecodeFile(expected[r].string());
    ASSERT_TRUE(m.opened) << expected[r];
    EXPECT_EQ(m.demuxer, "matroska,webm");
    EXPECT_NEAR(m.videoEnd - m.videoStart, lengths[r], 0.25) << expected[r];
  }
}

} // namespace
