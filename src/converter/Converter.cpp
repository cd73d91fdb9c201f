// The converter component: tasks, starting them, stop/pause/clear and the four events.
//
// Lock order: terminateLock_ is held only around the run counters (and the task list's
// lock, taken briefly inside): never while a task starts, a handler runs or a job is
// waited for. hookLock_ is held around the hook handler and nothing else is taken
// under it, except what the handler itself does.
#include "converter/Converter.h"

#include <chrono>
#include <cstring>

#include "converter/TaskOptionsApply.h"
#include "media/Bitmap.h"
#include "media/FFmpegLoader.h"
#include "media/MainThread.h"
#include "media/StringFormat.h"

namespace tovi {
namespace {

// Events waiting for the main thread before a task's progress and preview events
// replace their own latest instead of adding to the queue.
constexpr std::size_t kEventQueueCapacity = 64;

// The coalescing key of one kind of event of one task (never 0).
enum TEventKind : std::uint64_t { ekProgress = 1, ekPreview = 2 };
std::uint64_t EventKey(int taskIndex, TEventKind kind) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(taskIndex)) << 2) | kind;
}

} // namespace

// A termination notice delivered on a short-lived thread of its own (threaded mode): it
// carries its own copy of the record and the handler, so the component's record may be
// refilled at once. Task notices may overlap and arrive in any order; the all-ended
// notice waits until they have been handled, so it is always the last. The component
// counts running notices and waits for them before it is destroyed.
class TCustomConverter::TDoTerminateThread {
public:
  static void Start(TCustomConverter &owner, TTerminateEvent handler, TTerminateInfo info) {
    {
      std::lock_guard lock(owner.noticesMutex_);
      ++owner.noticesRunning_;
    }
    std::thread([&owner, handler = std::move(handler), info = std::move(info)] {
      if (info.TaskIndex == -1) {
        // The all-ended notice comes last: it waits for the task notices still being
        // delivered, so a handler that closes up on it has seen every task's notice.
        std::unique_lock lock(owner.noticesMutex_);
        owner.noticesDone_.wait(lock, [&] { return owner.noticesRunning_ == 1; });
      }
      try {
        handler(owner, info);
      } catch (const std::exception &error) {
        TFFLogger::Instance().Log(&owner, llError, std::string("Error occurs OnTerminate: ") + error.what());
      }
      std::lock_guard lock(owner.noticesMutex_);
      --owner.noticesRunning_;
      owner.noticesDone_.notify_all();
    }).detach();
  }
};

TCustomConverter::TCustomConverter()
    : mainEvents_(TEventQueue::Create(kEventQueueCapacity)),
      workerEvents_(TEventQueue::Create(kEventQueueCapacity, TEventQueue::TDrain::WherePosted)) {
  probe_.StopToken().ChainUnder(&host_);
}

TCustomConverter::~TCustomConverter() {
  // Stop and wait for every job; jobs stopped before they ran send their notices too.
  Stop(true);
  WaitForNotices();
  working_ = false; // late engine callbacks (none expected) are ignored from here on
  // Events still waiting use the component: drop them, and let one being handled end.
  mainEvents_->Close();
  workerEvents_->Close();
  { std::lock_guard lock(hookLock_); }
  { std::lock_guard lock(terminateLock_); }
  tasks_.Clear();
}

bool TCustomConverter::LoadLibraries(const std::string &folder) {
  auto &loader = TFFmpegLoader::Instance();
  loader.SetLibraryFolder(folder);
  if (loader.LoadLibraries(CONVERTER_LIBRARIES)) return true;
  SetLastError(loader.LastErrorText());
  return false;
}

void TCustomConverter::CheckWorking(const char *operation) const {
  if (working_) throw EConverterError(StringFormat("Cannot %s while working.", operation));
}

void TCustomConverter::SetLastError(std::string text) {
  std::lock_guard lock(errorMutex_);
  lastErrorText_ = std::move(text);
}

std::string TCustomConverter::LastErrorText() const {
  std::lock_guard lock(errorMutex_);
  return lastErrorText_;
}

int TCustomConverter::TaskIndexOf(const TCustomFFmpeg &engine) const {
  return static_cast<const TFFmpeg &>(engine).TaskIndex();
}

void TCustomConverter::SetThreadCount(int count) {
  if (count < 0) throw EConverterError(StringFormat("Invalid thread count: %d", count));
  engineThreadCount_ = count;
}

int TCustomConverter::AddTask(const std::string &fileName, TInputOptions *inputOptions) {
  CheckWorking("AddTask");
  auto task = std::make_shared<TFFmpeg>();
  task->StopToken().ChainUnder(&stop_);
  try {
    task->Reset();
    task->SetVerbose(1);
    task->SetPreviewFlags((preview_ ? PREVIEW_PREVIEWER : 0) | (previewBitmap_ ? PREVIEW_BITMAP : 0));
    task->SetThreadCount(engineThreadCount_);
    task->SetOnPreviewBitmap([this](TCustomFFmpeg &engine, const TBitmap &bitmap, int frame,
                                    std::int64_t pts) { DoPreviewBitmap(engine, bitmap, frame, pts); });
    if (!OpenTaskInput(task, fileName, inputOptions)) return -1;
    task->SetOnProgress([this](TCustomFFmpeg &engine, int file, int frame, int fps, float quality,
                               float bitRate, std::int64_t size, std::int64_t time, std::int64_t total) {
      DoProgress(engine, file, frame, fps, quality, bitRate, size, time, total);
    });
    task->SetOnTerminate([this](TCustomFFmpeg &engine) { DoTerminate(engine); });
  } catch (const std::exception &error) {
    SetLastError(error.what());
    return -1;
  }
  return tasks_.Add(std::move(task));
}

bool TCustomConverter::OpenTaskInput(const std::shared_ptr<TFFmpeg> &taskPtr, const std::string &fileName,
                                     TInputOptions *inputOptions) {
  TFFmpeg &task = *taskPtr;
  if (inputOptions) {
    if (inputOptions->FileName.empty()) inputOptions->FileName = fileName;
    task.StoreInputOptions(task.InputFileCount(), *inputOptions);
    ApplyInputOptions(task, *inputOptions);
  }
  // Stop reaches the engine while it opens the input through the task's token, chained
  // under ours. The open starts afresh: a Stop of an earlier run or opening is spent.
  // The parent first: a reset keeps a token cancelled while its parent is, so a Stop
  // (or the host's cancel) that lands between the two, or during the open, still
  // counts. The engine resets the task's token again as the open begins.
  stop_.Reset();
  task.StopToken().Reset();
  const bool opened = task.AddInputFile(fileName);
  const bool stopped = task.StopToken().Cancelled();
  if (!opened) {
    SetLastError(stopped ? fileName + ": opening stopped" : task.LastErrorText());
    return false;
  }
  task.InputProbe(task.InputFileCount() - 1);
  return true;
}

bool TCustomConverter::AddInputFile(int taskIndex, const std::string &fileName, TInputOptions *inputOptions) {
  CheckWorking("AddInputFile");
  const auto task = tasks_.Item(taskIndex);
  if (!task) {
    SetLastError(StringFormat("Invalid task index: %d", taskIndex));
    return false;
  }
  if (task->InputFileCount() >= MAX_FILES) {
    SetLastError(StringFormat("max input files %d reached", MAX_FILES));
    return false;
  }
  try {
    return OpenTaskInput(task, fileName, inputOptions);
  } catch (const std::exception &error) {
    SetLastError(error.what());
    return false;
  }
}

bool TCustomConverter::SetOutputFile(int taskIndex, const std::string &fileName,
                                     TOutputOptions *outputOptions) {
  CheckWorking("SetOutputFile");
  const auto task = tasks_.Item(taskIndex);
  if (!task) {
    SetLastError(StringFormat("Invalid task index: %d", taskIndex));
    return false;
  }
  const int slot = task->OutputFileCount();
  if (slot >= MAX_FILES) {
    SetLastError(StringFormat("max output files %d reached", MAX_FILES));
    return false;
  }
  try {
    bool join = false;
    std::optional<TOutputOptionsApplier> applier;
    if (outputOptions) {
      if (outputOptions->FileName.empty()) outputOptions->FileName = fileName;
      task->StoreOutputOptions(slot, *outputOptions);
      applier.emplace(*outputOptions);
      applier->ApplyBeforeOpen(*task);
      if (outputOptions->CustomHook)
        task->SetOnCustomHook(
            [this](TCustomFFmpeg &engine, TBitmap &bitmap, int frame, std::int64_t pts, bool &update,
                   bool &stopHook) { DoCustomHook(engine, bitmap, frame, pts, update, stopHook); });
      if (outputOptions->CustomHook && HookPlanning())
        task->SetOnCustomHookPlan(
            [this](TCustomFFmpeg &engine, THookPlanes *planes, int frame, std::int64_t pts, THookPlan &plan) {
              DoCustomHookPlan(engine, planes, frame, pts, plan);
            });
      join = outputOptions->Join;
    } else {
      task->ResetOutputOptions(slot);
    }
    if (task->AddOutputFile(fileName, join) < 0) {
      SetLastError(task->LastErrorText());
      task->ResetOutputOptions(slot);
      return false;
    }
    if (applier) applier->AddStreams(*task);
    return true;
  } catch (const std::exception &error) {
    SetLastError(error.what());
    return false;
  }
}

void TCustomConverter::RemoveTask(int index) {
  CheckWorking("RemoveTask");
  tasks_.Delete(index);
}

TAVProbe *TCustomConverter::InputProbe(int taskIndex, int fileIndex) {
  const auto task = tasks_.Item(taskIndex);
  return task ? task->InputProbe(fileIndex) : nullptr;
}

void TCustomConverter::StartTask(int threadCount) {
  CheckWorking("StartTask");
  // A Stop of an earlier run is spent; each job lowers its own token as it starts.
  stop_.Reset();
  bool empty = false;
  {
    std::lock_guard lock(terminateLock_);
    finishedCount_ = 0;
    nextTask_ = 0;
    notStarted_ = tasks_.Count();
    allEnded_ = false;
    threaded_ = threadCount > 0;
    working_ = true;
    // Nothing to run: the all-ended notice at once, so the component does not stay
    // working with no notice to come.
    empty = notStarted_ == 0 && ClaimAllEnded();
  }
  if (empty) {
    SendAllEnded();
    return;
  }
  for (const auto &task : tasks_.Snapshot())
    PrepareSegments(*task);
  if (threadCount > 0) {
    for (int started = 0; started < threadCount; ++started) {
      TFFmpegList::TTaskPtr task;
      {
        std::lock_guard lock(terminateLock_);
        task = TakeNextTask();
      }
      if (!task) break;
      StartThreaded(task);
    }
    return;
  }
  // In the calling thread, one task after another. The lock is not held while a task
  // runs, so that a Stop from another thread or a notification thread can get in.
  for (;;) {
    TFFmpegList::TTaskPtr task; // keeps the task alive even if a handler clears the list
    {
      std::lock_guard again(terminateLock_);
      if (notStarted_ <= 0 || threaded_) break;
      --notStarted_;
      task = tasks_.Item(nextTask_++);
    }
    if (!task) break;
    task->SetProgressIntervalUs(std::int64_t(progressIntervalMs_) * 1000);
    task->Start(false, threadPriority_);
  }
}

TFFmpegList::TTaskPtr TCustomConverter::TakeNextTask() {
  if (notStarted_ <= 0) return nullptr;
  --notStarted_;
  return tasks_.Item(nextTask_++);
}

void TCustomConverter::StartThreaded(const TFFmpegList::TTaskPtr &task) {
  task->SetProgressIntervalUs(std::int64_t(progressIntervalMs_) * 1000);
  // A rejected job (no output file...) has sent its notice from inside Start already.
  if (task->Start(true, threadPriority_)) task->Resume();
}

void TCustomConverter::DoTerminate(TCustomFFmpeg &engine) {
  TTerminateInfo info;
  {
    std::lock_guard lock(terminateLock_);
    if (!working_) return; // the tasks have been cleared meanwhile
    info.TaskIndex = TaskIndexOf(engine);
  }
  info.Finished = engine.CompletedNormally();
  info.Exception = engine.ErrorOccurred();
  info.ExceptionMsg = engine.ErrorMessage();
  info.SourceEndedUs = engine.SourceEndedAtUs();
  info.SourceStatedUs = engine.SourceStatedUs();
  // Handed over before the task counts as finished: the all-ended notice, which the
  // count lets out, is then handed over after it.
  DeliverTerminate(info);
  TFFmpegList::TTaskPtr next;
  bool allEnded = false;
  {
    std::lock_guard lock(terminateLock_);
    if (!working_) return; // a handler in the calling thread cleared the tasks
    ++finishedCount_;
    if (notStarted_ < 1)
      allEnded = finishedCount_ >= tasks_.Count() && ClaimAllEnded();
    else if (threaded_)
      next = TakeNextTask();
  }
  if (allEnded) SendAllEnded();
  if (next) StartThreaded(next);
}

bool TCustomConverter::ClaimAllEnded() {
  if (allEnded_) return false; // once per run
  // The flag goes up before the notice so that its handler may call ClearTasks, even
  // when it runs on a notice thread of its own.
  allEnded_ = true;
  return true;
}

void TCustomConverter::SendAllEnded() { DeliverTerminate(TTerminateInfo{-1, true, false, {}}); }

bool TCustomConverter::PostsToMainThread() const {
  return triggerEventInMainThread_ && MainThreadDispatcher();
}

void TCustomConverter::DeliverTerminate(const TTerminateInfo &info) {
  if (PostsToMainThread()) {
    // The same queue as the progress events: the notice comes after the task's last
    // progress, and the all-ended notice after every task notice.
    mainEvents_->Post([this, info] {
      if (const TTerminateEvent handler = TerminateHandler()) handler(*this, info);
    });
    return;
  }
  TTerminateEvent handler = TerminateHandler();
  if (!handler) return;
  if (threaded_) {
    TDoTerminateThread::Start(*this, std::move(handler), info);
    return;
  }
  handler(*this, info); // the handler may clear the tasks
}

void TCustomConverter::Deliver(std::function<void()> call, std::uint64_t coalesceKey) {
  (PostsToMainThread() ? mainEvents_ : workerEvents_)->Post(std::move(call), coalesceKey);
}

TCustomConverter::TProgressEvent TCustomConverter::ProgressHandler() const {
  std::lock_guard lock(handlersMutex_);
  return onProgress_;
}

TCustomConverter::TPreviewBitmapEvent TCustomConverter::PreviewHandler() const {
  std::lock_guard lock(handlersMutex_);
  return onPreviewBitmap_;
}

TCustomConverter::TTerminateEvent TCustomConverter::TerminateHandler() const {
  std::lock_guard lock(handlersMutex_);
  return onTerminate_;
}

void TCustomConverter::DoProgress(TCustomFFmpeg &engine, int fileIndex, int frameNumber, int fps,
                                  float quality, float bitRate, std::int64_t currentSize,
                                  std::int64_t currentDuration, std::int64_t totalDuration) {
  if (!ProgressHandler()) return;
  const TProgressInfo info{TaskIndexOf(engine),
                           fileIndex,
                           frameNumber,
                           fps,
                           quality,
                           bitRate,
                           currentSize,
                           currentDuration,
                           totalDuration,
                           static_cast<const TFFmpeg &>(engine).ResumedFromUs()};
  // The handler is looked up when the event is handled: one detached meanwhile is not
  // called any more.
  Deliver(
      [this, info] {
        if (const TProgressEvent handler = ProgressHandler()) {
          TProgressInfo copy = info;
          handler(*this, &copy);
        }
      },
      EventKey(info.TaskIndex, ekProgress));
}

void TCustomConverter::DoPreviewBitmap(TCustomFFmpeg &engine, const TBitmap &bitmap, int frameNumber,
                                       std::int64_t pts) {
  if (!PreviewHandler()) return;
  // The engine reuses its bitmap for the next frame: the event carries a copy.
  auto picture = std::make_shared<TBitmap>(bitmap.Width(), bitmap.Height());
  if (bitmap.SizeBytes() > 0) std::memcpy(picture->Bits(), bitmap.Bits(), bitmap.SizeBytes());
  const int task = TaskIndexOf(engine);
  Deliver(
      [this, picture, task, frameNumber, pts] {
        if (const TPreviewBitmapEvent handler = PreviewHandler())
          handler(*this, TPreviewInfo{task, picture.get(), frameNumber, pts});
      },
      EventKey(task, ekPreview));
}

void TCustomConverter::DoCustomHook(TCustomFFmpeg &engine, TBitmap &bitmap, int frameNumber, std::int64_t pts,
                                    bool &update, bool &stopHook) {
  CallHook(TaskIndexOf(engine), engine, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomConverter::CallHook(int taskIndex, TCustomFFmpeg &engine, TBitmap &bitmap, int frameNumber,
                                std::int64_t pts, bool &update, bool &stopHook) {
  TCustomHookEvent handler;
  {
    std::lock_guard handlers(handlersMutex_);
    handler = onCustomHook_;
  }
  if (!handler) return;
  std::lock_guard lock(hookLock_);
  hookInfo_ = THookInfo{taskIndex,
                        &bitmap,
                        frameNumber,
                        pts,
                        update,
                        stopHook,
                        nullptr,
                        nullptr,
                        &engine.CustomHookPlan(),
                        engine.CustomHookColors()};
  handler(*this, &hookInfo_); // always on the worker thread; the engine holds the canvas lock
  update = hookInfo_.Update;
  stopHook = hookInfo_.StopHook;
}

void TCustomConverter::DoCustomHookPlan(TCustomFFmpeg &engine, THookPlanes *planes, int frameNumber,
                                        std::int64_t pts, THookPlan &plan) {
  CallHookPlan(TaskIndexOf(engine), planes, frameNumber, pts, plan);
}

void TCustomConverter::CallHookPlan(int taskIndex, THookPlanes *planes, int frameNumber, std::int64_t pts,
                                    THookPlan &plan) {
  TCustomHookEvent handler;
  {
    std::lock_guard handlers(handlersMutex_);
    handler = onCustomHook_;
  }
  if (!handler) return;
  std::lock_guard lock(hookLock_);
  hookInfo_ = THookInfo{taskIndex, nullptr, frameNumber, pts, true, false, planes, &plan};
  handler(*this, &hookInfo_); // always on the worker thread
}

void TCustomConverter::Pause() { tasks_.Pause(); }

void TCustomConverter::Resume() { tasks_.Resume(); }

void TCustomConverter::Stop(bool wait) {
  {
    std::lock_guard lock(terminateLock_);
    notStarted_ = 0;
  }
  // Reaches every task's open, reads and waits, and the probe, which may be opening a
  // file for the same start (the queue probes each row before it adds its task).
  stop_.Cancel();
  probe_.Stop();
  tasks_.Stop(wait);
  // The jobs never wait for the main thread, so the wait above served none of its
  // messages: the notices of the stopped tasks, posted meanwhile, reach their handler
  // before Stop returns, in order, the all-ended notice last.
  if (wait && PostsToMainThread() && IsMainThread()) mainEvents_->Drain();
}

void TCustomConverter::ClearTasks() {
  if (working_ && !allEnded_) throw EConverterError("Cannot ClearTasks while working.");
  {
    std::lock_guard lock(terminateLock_);
    finishedCount_ = 0;
    nextTask_ = -1;
    notStarted_ = 0;
    allEnded_ = false;
    threaded_ = false;
    working_ = false;
  }
  tasks_.Clear();
  SetLastError({});
}

void TCustomConverter::SetSegmentSettings(const TSegmentSettings &settings) {
  CheckWorking("SetSegmentSettings");
  if (settings.SegmentSeconds < 0 || settings.Jobs < 0 || settings.ThreadsPerJob < 0)
    throw EConverterError("Invalid segment settings");
  segmentSettings_ = settings;
}

void TCustomConverter::SetTaskOptionsNote(int taskIndex, std::string note) {
  if (const auto task = tasks_.Item(taskIndex)) task->SetOptionsNote(std::move(note));
}

void TCustomConverter::PrepareSegments(TFFmpeg &task) {
  task.SetResumedFromUs(-1);
  if (segmentSettings_.SegmentSeconds <= 0) {
    task.SetSegmentedBody(nullptr);
    return;
  }
  // Copied: the run may outlive a change of the settings made after it ended.
  task.SetSegmentedBody([this, settings = segmentSettings_](TFFmpeg &engine) {
    TSegmentEvents events;
    events.Hook = [this, &engine](TCustomFFmpeg &job, TBitmap &bitmap, int frame, std::int64_t pts,
                                  bool &update, bool &stopHook) {
      CallHook(engine.TaskIndex(), job, bitmap, frame, pts, update, stopHook);
    };
    if (HookPlanning())
      events.HookPlan = [this, &engine](TCustomFFmpeg &, THookPlanes *planes, int frame, std::int64_t pts,
                                        THookPlan &plan) {
        CallHookPlan(engine.TaskIndex(), planes, frame, pts, plan);
      };
    events.Preview = [this, &engine](const TBitmap &bitmap, int frame, std::int64_t pts) {
      DoPreviewBitmap(engine, bitmap, frame, pts);
    };
    events.Progress = [this, &engine](int file, int frame, int fps, float quality, float bitRate,
                                      std::int64_t size, std::int64_t time, std::int64_t total) {
      DoProgress(engine, file, frame, fps, quality, bitRate, size, time, total);
    };
    events.ProgressIntervalUs = std::int64_t(progressIntervalMs_) * 1000;
    events.PreviewFlags = engine.PreviewFlags();
    std::string why;
    const bool ran = RunSegmentedTask(engine, settings, events, &why);
    if (!ran && !why.empty())
      TFFLogger::Instance().Log(this, llVerbose,
                                engine.InputOptions(0)->FileName + ": converted whole: " + why);
    return ran;
  });
}

void TCustomConverter::SetPreview(bool value) {
  preview_ = value;
  ApplyPreviewBits(PREVIEW_PREVIEWER, value);
}

void TCustomConverter::SetPreviewBitmap(bool value) {
  previewBitmap_ = value;
  ApplyPreviewBits(PREVIEW_BITMAP, value);
}

void TCustomConverter::ApplyPreviewBits(int bit, bool value) {
  // The engine holds its preview lock only to swap flags and the previewer, never while
  // a frame is being shown, so this may run in the main thread while jobs preview.
  if (bit == PREVIEW_PREVIEWER)
    tasks_.SetPreview(value);
  else
    tasks_.SetPreviewBitmap(value);
}

void TCustomConverter::WaitForNotices() {
  std::unique_lock lock(noticesMutex_);
  noticesDone_.wait(lock, [this] { return noticesRunning_ == 0; });
}

void TCustomConverter::SetOnCustomHook(TCustomHookEvent handler) {
  std::lock_guard lock(handlersMutex_);
  onCustomHook_ = std::move(handler);
}

void TCustomConverter::SetCustomHookPlanning(bool planning) {
  std::lock_guard lock(handlersMutex_);
  hookPlanning_ = planning;
}

bool TCustomConverter::HookPlanning() const {
  std::lock_guard lock(handlersMutex_);
  return hookPlanning_;
}

void TCustomConverter::SetOnPreviewBitmap(TPreviewBitmapEvent handler) {
  std::lock_guard lock(handlersMutex_);
  onPreviewBitmap_ = std::move(handler);
}

void TCustomConverter::SetOnProgress(TProgressEvent handler) {
  std::lock_guard lock(handlersMutex_);
  onProgress_ = std::move(handler);
}

void TCustomConverter::SetOnTerminate(TTerminateEvent handler) {
  std::lock_guard lock(handlersMutex_);
  onTerminate_ = std::move(handler);
}

} // namespace tovi
