// The run control of an engine: whether a job runs, the stop and pause requests, the
// job's worker thread, the one termination notice per run, and what the last run came to
// (its error, its progress counters, where its sources ended).
//
// A stop is the cancellation of the run's token (CancelToken.h): it reaches the job's
// waits and its inputs' reads and opens at once, and a converter chains the token of
// each of its jobs under its own.
//
// Threading: the host's thread starts, stops, pauses and resumes; the job's thread runs
// and waits here. The flags are atomics; the pause sits under its own mutex, whose
// condition also wakes on a stop (it is registered with the token); the claim of the termination notice (busy
// down and terminated up in one step) sits under the notice mutex, which is never held while a callback runs
// or a thread is joined. The outcome is written by the job's thread and read by the host after the notice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ConvertThread.h"
#include "media/CancelToken.h"

namespace tovi {

class TCustomFFmpeg;

// What the last run came to.
struct TRunOutcome {
  bool ErrorOccurred = false;
  std::string ErrorMessage;    // the first failure's: the cause
  bool SetupCompleted = false; // headers written: the output holds the job's work
  bool OutputRefused = false;  // a muxer refused a packet, or an output could not be written
  // A run that ended well before its sources' stated length: the time reached and the
  // length stated, in us; -1 otherwise.
  std::int64_t SourceEndedAtUs = -1, SourceStatedUs = -1;
  // Frames duplicated and dropped to keep the frame rate; changed since the last report.
  int DuplicatedFrames = 0, DroppedFrames = 0;
  bool FrameCountsChanged = false;
};

class TRunControl {
public:
  TRunControl() = default;
  ~TRunControl() { JoinThreads(); }
  TRunControl(const TRunControl &) = delete;
  TRunControl &operator=(const TRunControl &) = delete;

  bool Busy() const { return busy_; }
  bool Terminated() const { return terminated_; }
  bool StopRequested() const { return stop_.Cancelled(); }
  bool CompletedNormally() const { return completedNormally_; }
  bool Paused() const;
  // The idle state of a fresh engine: not busy, not terminated, nothing requested.
  void Clear();
  // Joins the worker and the notice thread (while their engine is whole: it has stopped
  // its job before).
  void JoinThreads();

  // Start's claim, decided together with Terminate's: a job either runs (and its Run
  // sends the notice) or is refused, never both. False when busy or terminated;
  // otherwise the run is claimed (busy) or, with `refuse`, the refusal's notice is
  // (terminated). A claimed run starts with no stop and no pause requested.
  bool ClaimStart(bool refuse);
  // The job's worker thread, created suspended; owned here until the next one or the end.
  TConvertThread *StartWorker(TCustomFFmpeg &engine, TThreadPriority priority);
  // The notice's claim by the run that ends: terminated up, busy down, the worker no
  // longer "the worker", in one step.
  void EndRun();
  // Terminate's claim on an idle engine: true when this caller is the one to send the
  // notice, which then goes out on a thread of its own (waited for with `wait`). False
  // when the engine is busy (the caller stops it instead) or the notice went already;
  // `busy` says which.
  bool ClaimNotice(TCustomFFmpeg &engine, bool wait, bool &busy);
  // Marks the run's end: completed when no stop was requested.
  void Complete() { completedNormally_ = !stop_.Cancelled(); }
  void ResetCompletion() { completedNormally_ = false; }

  // Asks the job to stop; a paused job is resumed first. With wait, returns when the job
  // has ended (servicing pending main-thread calls when called on the main thread); the
  // job's own thread never waits for itself.
  void Stop(bool wait);
  void Pause();
  void Resume();

  // Job's thread: holds it while paused (returns at once on a stop request), and for up
  // to `us` microseconds unless a stop ends the wait.
  void WaitWhilePaused();
  void WaitUnlessStopped(std::int64_t us);
  // The stop: its interrupt callback is set on every input before the open, so the
  // library gives up an open or a read once a stop has been requested. Lowered when a
  // run is claimed.
  TCancelToken &StopToken() { return stop_; }

  TRunOutcome Outcome;
  // Progress: the length of the job (-1 unknown) and how often it is reported.
  std::int64_t ProgressTotalUs = -1;
  std::int64_t ProgressIntervalUs = 500000;

private:
  std::atomic<bool> busy_{false};
  TCancelToken stop_;
  std::atomic<bool> completedNormally_{false};
  std::atomic<bool> terminated_{false};
  // The running job's thread. ownedThread_ keeps it alive until the next run or the end;
  // workerThread_ is "the worker thread" of the run, cleared by EndRun.
  std::unique_ptr<TConvertThread> ownedThread_;
  std::atomic<TConvertThread *> workerThread_{nullptr};
  // Protects the claim of the termination notice (busy_/terminated_ transitions) and
  // terminateThread_.
  std::mutex noticeMutex_;
  std::unique_ptr<TDoTerminateThread> terminateThread_;
  TEvent runFinished_{true};
  TEvent terminateFinished_{true};
  mutable std::mutex pauseMutex_; // protects paused_; pauseChanged_ also wakes on a stop
  std::condition_variable pauseChanged_;
  bool paused_ = false;
  TCancelWake stopWakesPause_{stop_, pauseMutex_, pauseChanged_};
};

} // namespace tovi
