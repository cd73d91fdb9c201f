// The main window's dialogs driven through their real windows under a real X server:
// the output settings dialog (what Default, typed values and OK do to the next
// conversion, its messages), the preferences (kept across windows) and the file
// information window (the probe's values for a video and an audio-only file).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "WindowTestSupport.h"
#include "app/FileInfoWindow.h"
#include "app/MainWindow.h"
#include "app/PreferenceWindow.h"
#include "app/SettingsWindow.h"
#include "app/widgets/FileListView.h"
#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/DecodedMedia.h"
#include "appcore/ProfileCatalog.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;

namespace {

// Serves both as the code passed to ChooseProfile and as the number ProfileSection turns into the
// profile's section name in the settings file.
constexpr int kMkv = 2200; // "MKV - Matroska Video (*.mkv)"

// One answered message box as BoxAnswerer saw it, kept so that a test can check the title and text
// after the box has been clicked away.
struct Box {
  std::string title, text;
};

// Answers every message box that shows with OK and keeps its title and text, polling
// from the event loop (a box runs a loop of its own). Stops when destroyed.
class BoxAnswerer {
public:
  // Each tick of the timer scans the top-level widgets for a visible QMessageBox. The timer also
  // fires while the box runs its own event loop, so a box shown from inside a dialog's modal loop
  // is still found and answered.
  BoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          // Title and text are read before the click, because clicking OK closes the box.
          boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
          box->button(QMessageBox::Ok)->click();
          // Only one box is handled per tick; a box that follows is found on a later tick, so
          // `boxes` keeps the order in which they showed.
          return;
        }
    });
    timer_.start(20);
  }
  // Filled in the order the boxes showed; the tests clear it between steps so that a later check
  // sees only the messages of that step.
  std::vector<Box> boxes;

private:
  QTimer timer_;
};

// Runs `body` with the first visible top-level window of type T once it shows (inside
// its modal loop), then waits for `opened` to return. Failures inside `body` are
// reported as they happen; the dialog is closed in any case.
template <class T> void WithDialog(const std::function<void()> &open, const std::function<void(T *)> &body) {
  // `ran` limits `body` to the first matching dialog and afterwards tells whether one showed at
  // all.
  bool ran = false;
  QTimer timer;
  // `open` does not return until the dialog has closed, because it runs the dialog's modal loop;
  // this timer, started beforehand, is what gets `body` to run inside that loop.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *dialog = qobject_cast<T *>(w); dialog && dialog->isVisible() && !ran) {
        ran = true;
        // Stopped before `body` runs, because `body` may itself turn the event loop (waits,
        // message boxes), and the timer must not find the same dialog again.
        timer.stop();
        body(dialog);
        // Without this, a `body` that fails or returns early would leave the modal loop running
        // and `open` would never return.
        if (dialog->isVisible()) dialog->reject();
        return;
      }
  });
  timer.start(20);
  open();
  // Fails when `open` returned without any visible T having been found, for example when the
  // action or button opened nothing.
  EXPECT_TRUE(ran) << "the dialog did not show";
}

// The whole file as one string, so that a test can compare the settings file byte for byte before
// and after a dialog.
std::string ReadAll(const std::string &file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Types into a list as the user would, all of its text replaced: the keys go to the
// list, which has the focus for its text field.
void TypeInto(QComboBox *box, const QString &text) {
  // The text is cleared through a key press rather than setText, so that the list handles the
  // change as it would handle the user's typing.
  box->lineEdit()->selectAll();
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClicks(box, text);
}

// The text of the label a form shows beside `field`.
QString FieldLabel(QWidget *dialog, QWidget *field) {
  // Every form in the dialog is searched, because the field may sit in a form nested inside a
  // group box. The result is empty when no form has a QLabel for it.
  for (QFormLayout *form : dialog->findChildren<QFormLayout *>())
    if (auto *label = qobject_cast<QLabel *>(form->labelForField(field))) return label->text();
  return {};
}

// Each test gets a fresh application, config folder and main window from WindowTest; SetUp adds a
// snapshot folder of its own.
class DialogsTest : public WindowTest {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    StartApp();
    // Written before OpenWindow, so the window and its Preference dialog read this folder; the
    // preference test expects the folder field to show it at first.
    TAppSettings(config_.SettingsFile()).SetSnapOutPutDir(snaps_.path().string());
    OpenWindow();
  }
  // Looks the button up by its object name; the result is null when no button has that name.
  QPushButton *Button(const char *name) const { return window_->findChild<QPushButton *>(name); }
  // Matches the exact text, ampersand included, so callers pass "Se&ttings" rather than
  // "Settings". The first match wins, and the result is null when none matches.
  QAction *MenuAction(const QString &text) const {
    for (QAction *a : window_->findChildren<QAction *>())
      if (a->text() == text) return a;
    return nullptr;
  }
  // Starts the listed rows with the chosen profile and waits for the end of the run.
  void ConvertAll() {
    // Fails the test when Start refuses to run, when the run does not end within kLongWaitMs, or
    // when any row failed.
    ASSERT_TRUE(window_->StartConversion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Running(); }, kLongWaitMs));
    ASSERT_EQ(window_->FailedCount(), 0);
  }

  // The snapshot folder that SetUp stores in the settings, so that snapshots never land in a real
  // user folder.
  TempDir snaps_;
};

TEST_F(DialogsTest, DefaultAndOkChooseTheDialogsProfileAndTheConversionUsesItsDefaults) {
  // Earlier choices for the MKV profile that differ from its defaults (as source, 48 kHz,
  // stereo): 320x240, 22050 Hz, mono.
  TIniFile settings(config_.SettingsFile());
  const std::string s = ProfileSection(kMkv);
  // The stored values are both list indices (i...) and texts (para...), so that the dialog shows
  // them as the user's earlier choices.
  for (const auto &[key, value] : {std::pair{"iVideoSize", "0"},
                                   {"paraVideoSize", "320x240"},
                                   {"iSampleRate", "1"},
                                   {"paraSampleRate", "22050"},
                                   {"iChannel", "1"},
                                   {"paraChannel", "1"}})
    settings.WriteString(s, key, value);
  // The source is 176x144 at 44.1 kHz stereo, so every output value checked later shows whether it
  // came from the defaults or from the earlier choices.
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1); // 176x144, 44.1 kHz stereo
  // Ensures that the main window's profile is not MKV yet, so the later check proves that OK in
  // the dialog chose it.
  ASSERT_NE(window_->ProfileTree()->ChosenCode(), kMkv);

  WithDialog<TSettingsWindow>([&] { Button("settingsButton")->click(); },
                              [&](TSettingsWindow *d) {
                                EXPECT_EQ(d->windowTitle(), "Settings");
                                ASSERT_TRUE(d->ProfileTree()->ChooseProfile(kMkv));
                                // Choosing a profile in the dialog is not choosing it yet.
                                EXPECT_NE(TAppSettings(config_.SettingsFile()).FormatCode(), kMkv);
                                // The dialog opens with the stored choices, not the profile's
                                // defaults.
                                EXPECT_EQ(d->FrameSize()->currentText(), "320x240");
                                EXPECT_EQ(d->SampleRate()->currentText(), "22050");
                                EXPECT_EQ(d->Channel()->currentText(), "mono 1 channel");
                                EXPECT_TRUE(d->VideoGroup()->isEnabled());
                                // Default resets the fields to the profile's own values: size as
                                // source, 48 kHz and Letterbox.
                                QTest::mouseClick(d->DefaultButton(), Qt::LeftButton);
                                EXPECT_EQ(d->FrameSize()->currentText(), "as source");
                                EXPECT_EQ(d->SampleRate()->currentText(), "48000");
                                EXPECT_EQ(d->Zoom()->currentText(), "Letterbox");
                                QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                                EXPECT_FALSE(d->isVisible());
                              });

  EXPECT_EQ(window_->ProfileTree()->ChosenCode(), kMkv);
  EXPECT_EQ(window_->ProfileTree()->Text(), "MKV - Matroska Video (*.mkv)");
  // Default followed by OK overwrites the earlier choices in the profile's section of the settings
  // file.
  EXPECT_EQ(settings.ReadString(s, "paraVideoSize", ""), "as source");
  EXPECT_EQ(settings.ReadString(s, "iSampleRate", ""), "4");

  // The output keeps the source size and stereo and takes 48 kHz, rather than the 320x240, 22050
  // Hz and mono stored before.
  ASSERT_NO_FATAL_FAILURE(ConvertAll());
  const DecodedMedia m = DecodeFile(out_.file("h264_aac_(new).mkv"));
  ASSERT_TRUE(m.opened);
  EXPECT_EQ(m.width, 176);
  EXPECT_EQ(m.height, 144);
  EXPECT_EQ(m.sampleRate, 48000);
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.decodeErrors, 0);
}

TEST_F(DialogsTest, TypedValuesAreCheckedWithMessagesAndReachTheConversion) {
  // The profile is chosen through the settings file; Rebuild makes the main window's tree read it
  // again.
  TAppSettings(config_.SettingsFile()).SetFormat("MKV - Matroska Video (*.mkv)", kMkv);
  window_->ProfileTree()->Rebuild();
  ASSERT_EQ(window_->AddFiles({FixturePath("h264_aac.mp4")}), 1);
  // Made before the dialog opens, so its timer is already running when the first box shows inside
  // the dialog's loop.
  BoxAnswerer answers;

  WithDialog<TSettingsWindow>([&] { MenuAction("Se&ttings")->trigger(); },
                              [&](TSettingsWindow *d) {
                                // Key clicks go to the focused widget, so the dialog must be the
                                // active window first.
                                ASSERT_TRUE(QTest::qWaitForWindowActive(d));
                                // Never confirmed for this profile: its own defaults show, not each list's
                                // first item (the lowest volume).
                                EXPECT_EQ(d->Volume()->currentText(), "100%");
                                EXPECT_EQ(d->FrameSize()->currentText(), "as source");
                                // Refused keys: a second "x", a letter; the bit rate's letter also says why.
                                d->FrameSize()->setFocus();
                                // From "321xx24a1" only the second x and the letter are dropped,
                                // which leaves "321x241".
                                TypeInto(d->FrameSize(), "321xx24a1");
                                EXPECT_EQ(d->FrameSize()->currentText(), "321x241");
                                TypeInto(d->VideoBitRate(), "15a00");
                                EXPECT_EQ(d->VideoBitRate()->currentText(), "1500");
                                // Exactly one box after both lists were typed into: the letters
                                // refused in the frame size raised none, and the single message
                                // came from the bit rate.
                                ASSERT_EQ(answers.boxes.size(), 1u);
                                EXPECT_EQ(answers.boxes[0].text, "Please enter numerical.");
                                answers.boxes.clear();

                                // Leaving the odd size corrects it, with the message.
                                // Without a window manager nobody gives the dialog back the focus after a
                                // box.
                                d->activateWindow();
                                ASSERT_TRUE(QTest::qWaitForWindowActive(d));
                                // Focus first goes to the frame size and then leaves it; leaving
                                // the field is what makes it check the value.
                                d->FrameSize()->setFocus();
                                d->SampleRate()->setFocus();
                                ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.boxes.empty(); }, 5000));
                                EXPECT_EQ(answers.boxes[0].title, "Input Error!");
                                // 321x241 is corrected down to the even 320x240.
                                EXPECT_EQ(answers.boxes[0].text,
                                          "Frame Size must be a multiple of 2.\nThe correct value:320x240");
                                EXPECT_EQ(d->FrameSize()->currentText(), "320x240");

                                // An audio bit rate with a decimal point is a rate; a size without a height
                                // is not a size: OK refuses it and the list takes its second size.
                                TypeInto(d->AudioBitRate(), "12.5");
                                // Typed as text rather than picked, so the value is stored as
                                // typed, like the audio bit rate.
                                TypeInto(d->SampleRate(), "22050");
                                d->Channel()->setCurrentIndex(d->Channel()->findText("mono 1 channel"));
                                TypeInto(d->FrameSize(), "640x");
                                answers.boxes.clear();
                                d->OkButton()->click();
                                ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.boxes.empty(); }, 5000));
                                EXPECT_EQ(answers.boxes[0].text, "Frame Size is not a valid value!");
                                // A refused OK keeps the dialog open, so the user can correct the
                                // value.
                                EXPECT_TRUE(d->isVisible());
                                EXPECT_EQ(d->FrameSize()->currentText(), "640x480");
                                TypeInto(d->FrameSize(), "320x240");
                                d->OkButton()->click();
                                // With a valid size, OK accepts and closes the dialog.
                                EXPECT_FALSE(d->isVisible());
                              });

  const TIniFile settings(config_.SettingsFile());
  const std::string s = ProfileSection(kMkv);
  // A typed text that is an item of the list is stored as that item; others as typed.
  EXPECT_EQ(settings.ReadString(s, "iVideoSize", ""), "0");
  EXPECT_EQ(settings.ReadString(s, "paraVideoSize", ""), "320x240");
  // "-1" marks a typed value that is not an item of the list; its text is kept in paraAudioBitRate
  // instead.
  EXPECT_EQ(settings.ReadString(s, "iAudioBitRate", ""), "-1");
  EXPECT_EQ(settings.ReadString(s, "paraAudioBitRate", ""), "12.5");

  // The typed values come back when the dialog shows again.
  WithDialog<TSettingsWindow>([&] { MenuAction("Se&ttings")->trigger(); },
                              [&](TSettingsWindow *d) {
                                EXPECT_EQ(d->FrameSize()->currentText(), "320x240");
                                EXPECT_EQ(d->VideoBitRate()->currentText(), "1500");
                                EXPECT_EQ(d->SampleRate()->currentText(), "22050");
                              });

  // The typed 320x240, 22050 Hz and mono all reach the encoded file.
  ASSERT_NO_FATAL_FAILURE(ConvertAll());
  const DecodedMedia m = DecodeFile(out_.file("h264_aac_(new).mkv"));
  ASSERT_TRUE(m.opened);
  EXPECT_EQ(m.width, 320);
  EXPECT_EQ(m.height, 240);
  EXPECT_EQ(m.sampleRate, 22050);
  EXPECT_EQ(m.channels, 1);
}

TEST_F(DialogsTest, AudioProfileTurnsTheVideoGroupOffAndDefaultThenCancelWritesNothing) {
  // A snapshot of the settings file, compared byte for byte at the end.
  const std::string before = ReadAll(config_.SettingsFile());
  WithDialog<TSettingsWindow>([&] { MenuAction("Se&ttings")->trigger(); },
                              [&](TSettingsWindow *d) {
                                // 2400 is the MP3 profile, which has no video, so the video group
                                // is turned off.
                                ASSERT_TRUE(d->ProfileTree()->ChooseProfile(2400)); // MP3
                                EXPECT_FALSE(d->VideoGroup()->isEnabled());
                                EXPECT_TRUE(d->AudioGroup()->isEnabled());
                                EXPECT_EQ(d->AudioEncoder()->currentText(), "MP3");
                                QTest::mouseClick(d->DefaultButton(), Qt::LeftButton);
                                // Cancel after Default discards both the reset and the profile
                                // chosen in the dialog.
                                QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
                              });
  WithDialog<TPreferenceWindow>([&] { Button("preferenceButton")->click(); },
                                [&](TPreferenceWindow *d) {
                                  QTest::mouseClick(d->DefaultButton(), Qt::LeftButton);
                                  // Default sets the quality to 20, unlike the 30 the dialog
                                  // showed when it opened.
                                  EXPECT_EQ(d->QualitySpin()->value(), 20);
                                  QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
                                });
  EXPECT_EQ(ReadAll(config_.SettingsFile()), before);
  // Cancel also leaves the main window's profile as it was.
  EXPECT_NE(window_->ProfileTree()->ChosenCode(), 2400);
}

TEST_F(DialogsTest, PreferencesKeepOneSizeAndFormatAndPersistAcrossWindows) {
  TempDir other;
  WithDialog<TPreferenceWindow>([&] { Button("preferenceButton")->click(); },
                                [&](TPreferenceWindow *d) {
                                  EXPECT_EQ(d->windowTitle(), "Preference");
                                  // The folder that SetUp stored.
                                  EXPECT_EQ(d->FolderField()->text().toStdString(), snaps_.path().string());
                                  EXPECT_EQ(d->QualitySpin()->value(), 30);
                                  EXPECT_EQ(d->Priority()->checkedId(), 1);
                                  // Both sizes and both formats ticked at first; one of each always stays.
                                  QTest::mouseClick(d->FullSize(), Qt::LeftButton);
                                  QTest::mouseClick(d->SmallSize(), Qt::LeftButton);
                                  EXPECT_FALSE(d->FullSize()->isChecked());
                                  EXPECT_TRUE(d->SmallSize()->isChecked());
                                  QTest::mouseClick(d->Bmp(), Qt::LeftButton);
                                  QTest::mouseClick(d->Jpg(), Qt::LeftButton);
                                  EXPECT_FALSE(d->Bmp()->isChecked());
                                  EXPECT_TRUE(d->Jpg()->isChecked());
                                  // The quality control is enabled here because JPG is ticked.
                                  EXPECT_TRUE(d->QualitySlider()->isEnabled());
                                  // Slider and spin box follow each other both ways: 55 set on the
                                  // slider shows in the box, and 65 set in the box shows on the
                                  // slider.
                                  d->QualitySlider()->setValue(55);
                                  EXPECT_EQ(d->QualitySpin()->value(), 55);
                                  d->QualitySpin()->setValue(65);
                                  EXPECT_EQ(d->QualitySlider()->value(), 65);
                                  d->Priority()->button(3)->click();
                                  d->SetSnapshotFolder(other.path().string()); // Brows: written at once
                                  // Open does not start a file manager; the fixture's actions_
                                  // records the folder it was asked to open, which the test then
                                  // checks.
                                  QTest::mouseClick(d->OpenButton(), Qt::LeftButton);
                                  QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                                });
  ASSERT_EQ(actions_.opened.size(), 1u);
  EXPECT_EQ(actions_.opened[0], other.path().string());

  // The window is destroyed and opened again, so the values shown next can only come from the
  // settings file, not from widgets still alive.
  window_.reset();
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  WithDialog<TPreferenceWindow>([&] { Button("preferenceButton")->click(); },
                                [&](TPreferenceWindow *d) {
                                  EXPECT_EQ(d->FolderField()->text().toStdString(), other.path().string());
                                  EXPECT_FALSE(d->FullSize()->isChecked());
                                  EXPECT_TRUE(d->SmallSize()->isChecked());
                                  EXPECT_FALSE(d->Bmp()->isChecked());
                                  EXPECT_TRUE(d->Jpg()->isChecked());
                                  EXPECT_EQ(d->QualitySpin()->value(), 65);
                                  EXPECT_EQ(d->QualitySlider()->value(), 65);
                                  EXPECT_EQ(d->Priority()->checkedId(), 3);
                                });
  // The same choices read straight from the settings file: quality 65, priority 3, JPG only, small
  // size only.
  const TAppSettings settings(config_.SettingsFile());
  EXPECT_EQ(settings.JpgCmp(), 65);
  EXPECT_EQ(settings.Priority(), 3);
  EXPECT_FALSE(settings.SnapBmp());
  EXPECT_TRUE(settings.SnapSmallSize());
}

TEST_F(DialogsTest, FileInformationShowsTheProbesValuesForVideoAndAudioOnlyFiles) {
  QAction *info = window_->FileInformationAction();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->text(), "Video &Information");
  EXPECT_FALSE(info->isEnabled()); // no rows
  // A video, an audio-only file and a WebM, each with a different kind of value to check.
  ASSERT_EQ(window_->AddFiles({FixturePath("ntsc_30000_1001.mp4"), FixturePath("audio_only.mp3"),
                               FixturePath("vp8_vorbis.webm")}),
            3);
  EXPECT_TRUE(info->isEnabled());

  // The first row is current, so the window shows ntsc_30000_1001.mp4.
  WithDialog<TFileInfoWindow>([&] { info->trigger(); },
                              [&](TFileInfoWindow *d) {
                                EXPECT_EQ(d->windowTitle(), "File information");
                                EXPECT_EQ(d->NameLabel()->text(), "ntsc_30000_1001.mp4");
                                EXPECT_TRUE(d->DurationLabel()->text().startsWith("2.0"));
                                EXPECT_TRUE(d->DurationLabel()->text().endsWith(" Second"));
                                // The codec where the codec belongs, the container by its name.
                                EXPECT_EQ(d->Format()->text(), "h264");
                                EXPECT_EQ(d->ContainerLabel()->text(), "QuickTime / MOV");
                                EXPECT_EQ(d->Resolution()->text(), "176x144");
                                EXPECT_EQ(FieldLabel(d, d->Resolution()), "Resolution:");
                                EXPECT_EQ(FieldLabel(d, d->Format()), "Codec:");
                                // A rate of 30000/1001 is shown rounded to two decimals, 29.97.
                                EXPECT_EQ(d->FrameRate()->text(), "29.97");
                                // 2 s at 29.97 fps gives the 60 frames the file stores.
                                EXPECT_EQ(d->TotalFrames()->text(), "60");
                                EXPECT_TRUE(d->BitRate()->text().endsWith(" kbit/s"))
                                    << d->BitRate()->text().toStdString();
                                // The number before " kbit/s" must be a positive integer.
                                EXPECT_GT(d->BitRate()->text().section(' ', 0, 0).toInt(), 0);
                                EXPECT_EQ(d->AudioFormat()->text(), "aac");
                                EXPECT_EQ(d->SampleRate()->text(), "48000 Hz");
                                EXPECT_EQ(d->Channels()->text(), "2");
                                QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                                EXPECT_FALSE(d->isVisible());
                              });

  // Selecting row 1 makes the audio-only file the subject of the next window.
  window_->FileList()->setCurrentItem(window_->FileList()->topLevelItem(1));
  WithDialog<TFileInfoWindow>([&] { info->trigger(); },
                              [&](TFileInfoWindow *d) {
                                EXPECT_EQ(d->NameLabel()->text(), "audio_only.mp3");
                                EXPECT_TRUE(d->DurationLabel()->text().startsWith("2.0"));
                                EXPECT_EQ(d->Format()->text(), "") << "no video, no video codec";
                                EXPECT_TRUE(d->ContainerLabel()->text().startsWith("MP2/3"))
                                    << d->ContainerLabel()->text().toStdString();
                                // With no video stream, the video fields stay empty.
                                EXPECT_EQ(d->Resolution()->text(), "");
                                EXPECT_EQ(d->FrameRate()->text(), "");
                                EXPECT_EQ(d->TotalFrames()->text(), "");
                                EXPECT_EQ(d->AudioFormat()->text(), "mp3");
                                EXPECT_EQ(d->SampleRate()->text(), "44100 Hz");
                                EXPECT_EQ(d->Channels()->text(), "2");
                                EXPECT_TRUE(d->AudioBitRate()->text().endsWith(" kbit/s"));
                                EXPECT_GT(d->AudioBitRate()->text().section(' ', 0, 0).toInt(), 0);
                              });

  // Matroska keeps no frame count: 2 s at 25 fps, estimated.
  window_->FileList()->setCurrentItem(window_->FileList()->topLevelItem(2));
  WithDialog<TFileInfoWindow>([&] { info->trigger(); },
                              [&](TFileInfoWindow *d) {
                                EXPECT_EQ(d->FrameRate()->text(), "25");
                                EXPECT_EQ(d->Format()->text(), "vp8");
                                const QString total = d->TotalFrames()->text();
                                EXPECT_TRUE(total.endsWith(" (estimated)")) << total.toStdString();
                                // 2 s × 25 fps = 50 frames, with one frame of rounding allowed.
                                EXPECT_NEAR(total.section(' ', 0, 0).toInt(), 50, 1);
                                EXPECT_EQ(d->AudioFormat()->text(), "vorbis");
                              });
}

} // namespace
