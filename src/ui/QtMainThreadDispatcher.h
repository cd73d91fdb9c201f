// The main-thread dispatcher of the Qt application: calls from workers are queued to
// the GUI thread as queued calls, never waited for; pending work is run by processing
// events.
#pragma once

#include "media/MainThread.h"

namespace tovi {

class QtMainThreadDispatcher final : public IMainThreadDispatcher {
public:
  // Requires a QCoreApplication; its thread is the main thread.
  QtMainThreadDispatcher();
  bool IsMainThread() const override;
  // A queued call on the application object: posted calls run in the order posted.
  void Post(std::function<void()> call) override;
  void ProcessPending() override;
};

} // namespace tovi
