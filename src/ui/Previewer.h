// The floating frame previewer: a small always-on-top window per task that shows the
// frames a job is converting, with the frame's time as its title.
//
// The engine creates one through the process-wide previewer factory (InstallQtPreviewer
// installs this one) on its job thread and hands it frames there; the window lives and
// is painted in the GUI thread. ShowFrame copies the frame and posts it to the GUI
// thread without waiting: a busy GUI thread never holds up the job, and when it comes
// back it paints the newest frame only.
//
// The window can be dragged by any point of its picture. Closing it ends the previews
// of that task: ShowFrame returns false from then on and the engine clears the task's
// preview bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/EngineEvents.h"

namespace tovi {

class TPreviewWindow;

class TPreviewer final : public IFramePreviewer {
public:
  TPreviewer();
  // Any thread: the window goes in the GUI thread, later when called elsewhere.
  ~TPreviewer() override;
  TPreviewer(const TPreviewer &) = delete;
  TPreviewer &operator=(const TPreviewer &) = delete;

  // Any thread: copies the frame for the GUI thread to paint and returns at once. False
  // once the user has closed the window (nothing is painted then).
  bool ShowFrame(const TBitmap &bitmap, int frameNumber, std::int64_t pts) override;

  bool Closed() const;
  int FrameNumber() const { return frameNumber_; }
  std::int64_t FrameTime() const { return frameTime_; }
  // GUI thread: the window, null before the first frame has been painted.
  TPreviewWindow *Window() const;

private:
  struct TShared;
  // GUI thread: creates the window on the first frame, sets the title, draws the newest
  // frame handed over.
  static void Paint(TShared &shared);

  std::shared_ptr<TShared> shared_;
  std::atomic<int> frameNumber_{0};
  std::atomic<std::int64_t> frameTime_{0};
};

// Installs the factory through which every engine creates a TPreviewer. Requires a
// QApplication; call it from the GUI thread after creating the application.
void InstallQtPreviewer();

} // namespace tovi
