#include "ui/Previewer.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

#include "media/Bitmap.h"
#include "media/Texts.h"
#include "ui/PreviewWindow.h"

namespace tovi {
namespace {

bool InGuiThread() {
  const QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Runs `call` in the GUI thread: directly when already there (or without an
// application), else queued to it without waiting. The window needs Qt's own GUI
// thread, not just "the main thread", whichever main-thread dispatcher is installed.
void PostToGuiThread(std::function<void()> call) {
  if (InGuiThread() || !QCoreApplication::instance()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

// A deep copy of a 24-bit bitmap (BGR, rows padded to 4 bytes).
QImage CopyFrame(const TBitmap &bitmap) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || !bitmap.Bits()) return {};
  const QImage view(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), QImage::Format_BGR888);
  return view.copy();
}

} // namespace

// What the job's thread hands to the GUI thread. Shared with the calls posted to the
// GUI thread, so that a previewer destroyed meanwhile leaves them something to work on.
struct TPreviewer::TShared {
  std::mutex mutex; // protects the three below
  QImage frame;     // the newest frame not painted yet
  std::int64_t frameTime = 0;
  bool paintPosted = false;               // a paint is on its way to the GUI thread
  bool ended = false;                     // the previewer is gone: nothing more is painted
  std::atomic<bool> closed{false};        // set by the window's close handler (GUI thread)
  std::unique_ptr<TPreviewWindow> window; // created, used and destroyed in the GUI thread
};

TPreviewer::TPreviewer() : shared_(std::make_shared<TShared>()) {}

TPreviewer::~TPreviewer() {
  PostToGuiThread([shared = shared_] {
    {
      std::lock_guard lock(shared->mutex);
      shared->ended = true;
    }
    shared->window.reset();
  });
}

bool TPreviewer::Closed() const { return shared_->closed; }

TPreviewWindow *TPreviewer::Window() const { return shared_->window.get(); }

bool TPreviewer::ShowFrame(const TBitmap &bitmap, int frameNumber, std::int64_t pts) {
  if (shared_->closed) return false;
  frameNumber_ = frameNumber;
  frameTime_ = pts;
  bool post = false;
  {
    // A GUI thread still busy with the last frame gets only the newest one.
    std::lock_guard lock(shared_->mutex);
    shared_->frame = CopyFrame(bitmap);
    shared_->frameTime = pts;
    post = !shared_->paintPosted;
    shared_->paintPosted = true;
  }
  if (post) PostToGuiThread([shared = shared_] { Paint(*shared); });
  return !shared_->closed;
}

void TPreviewer::Paint(TShared &shared) {
  QImage frame;
  std::int64_t frameTime = 0;
  {
    std::lock_guard lock(shared.mutex);
    shared.paintPosted = false;
    if (shared.ended) return;
    frame = std::move(shared.frame);
    frameTime = shared.frameTime;
  }
  if (shared.closed) return;
  if (!shared.window) {
    if (frame.isNull()) return;
    shared.window = std::make_unique<TPreviewWindow>(frame.size(), [&shared] { shared.closed = true; });
    shared.window->show();
  }
  shared.window->setWindowTitle(QString::fromStdString(TimeText(frameTime)));
  shared.window->SetFrame(frame);
  shared.window->repaint();
}

void InstallQtPreviewer() {
  SetPreviewerFactory([]() -> std::unique_ptr<IFramePreviewer> { return std::make_unique<TPreviewer>(); });
}

} // namespace tovi
