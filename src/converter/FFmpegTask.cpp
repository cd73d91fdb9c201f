// Tasks and the task list.
#include "converter/FFmpegTask.h"

namespace tovi {

// at() throws std::out_of_range for an index past the array, and a negative index, converted to a
// huge size_t, throws the same way.
void TFFmpeg::StoreInputOptions(int index, const TInputOptions &options) {
  inputOptions_.at(static_cast<size_t>(index)) = options;
}

void TFFmpeg::StoreOutputOptions(int index, const TOutputOptions &options) {
  outputOptions_.at(static_cast<size_t>(index)) = options;
}

// Unlike the Store calls, an index outside 0..MAX_FILES-1 is ignored here without an error.
void TFFmpeg::ResetOutputOptions(int index) {
  if (index < 0 || index >= MAX_FILES) return;
  outputOptions_[static_cast<size_t>(index)].reset();
}

// Null both for an index out of range and for a slot that never had a record stored.
const TInputOptions *TFFmpeg::InputOptions(int index) const {
  if (index < 0 || index >= MAX_FILES || !inputOptions_[size_t(index)]) return nullptr;
  return &*inputOptions_[size_t(index)];
}

const TOutputOptions *TFFmpeg::OutputOptions(int index) const {
  if (index < 0 || index >= MAX_FILES || !outputOptions_[size_t(index)]) return nullptr;
  return &*outputOptions_[size_t(index)];
}

// The probe is made on first request and kept in probes_, attached to that input's context; the
// bound is InputFileCount(), not MAX_FILES.
TAVProbe *TFFmpeg::InputProbe(int index) {
  if (index < 0 || index >= InputFileCount()) return nullptr;
  auto &probe = probes_[static_cast<size_t>(index)];
  if (!probe) {
    probe = std::make_unique<TAVProbe>();
    probe->AttachContext(InputFile(index).Context());
  }
  return probe.get();
}

void TFFmpeg::Transcode() {
  // A segmented body that returns true has done the work itself; without one, or when it returns
  // false, the task converts whole.
  if (segmentedBody_ && segmentedBody_(*this)) return;
  TCustomFFmpeg::Transcode();
}

void TFFmpeg::Pause() {
  TCustomFFmpeg::Pause();
  std::lock_guard lock(pieceJobsMutex_);
  // Recorded so that a piece job attached later starts paused too.
  piecesPaused_ = true;
  for (TCustomFFmpeg *job : pieceJobs_)
    job->Pause();
}

void TFFmpeg::Resume() {
  TCustomFFmpeg::Resume();
  std::lock_guard lock(pieceJobsMutex_);
  piecesPaused_ = false;
  for (TCustomFFmpeg *job : pieceJobs_)
    job->Resume();
}

bool TFFmpeg::PausedForPieces() const {
  std::lock_guard lock(pieceJobsMutex_);
  return piecesPaused_;
}

void TFFmpeg::AttachPieceJob(TCustomFFmpeg *job) {
  std::lock_guard lock(pieceJobsMutex_);
  pieceJobs_.push_back(job);
  // Keeps a job attached during a pause in step with the other pieces.
  if (piecesPaused_) job->Pause();
}

void TFFmpeg::DetachPieceJob(TCustomFFmpeg *job) {
  std::lock_guard lock(pieceJobsMutex_);
  std::erase(pieceJobs_, job);
}

int TFFmpegList::Add(TTaskPtr task) {
  std::lock_guard lock(mutex_);
  // The index stored in the task is its position: with two tasks listed, the new one gets 2 and 2
  // is returned.
  task->SetTaskIndex(int(tasks_.size()));
  tasks_.push_back(std::move(task));
  return int(tasks_.size()) - 1;
}

void TFFmpegList::Delete(int index) {
  TTaskPtr removed; // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(tasks_.size())) return;
    // Moved out so the task is destroyed after the lock is released, not under mutex_.
    removed = std::move(tasks_[size_t(index)]);
    tasks_.erase(tasks_.begin() + index);
    // Later tasks are renumbered: deleting 1 from tasks 0..3 turns the old 2 and 3 into 1 and 2.
    for (size_t i = size_t(index); i < tasks_.size(); ++i)
      tasks_[i]->SetTaskIndex(int(i));
  }
}

void TFFmpegList::Clear() {
  std::vector<TTaskPtr> removed; // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    removed.swap(tasks_);
  }
}

TFFmpegList::TTaskPtr TFFmpegList::Item(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(tasks_.size())) return nullptr;
  return tasks_[size_t(index)];
}

int TFFmpegList::IndexOf(const TFFmpeg *task) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < tasks_.size(); ++i)
    if (tasks_[i].get() == task) return int(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard lock(mutex_);
  return int(tasks_.size());
}

std::vector<TFFmpegList::TTaskPtr> TFFmpegList::Snapshot() const {
  std::lock_guard lock(mutex_);
  // A copy of the shared pointers, so Pause, Resume, Stop and SetPreviewBit call tasks without
  // holding mutex_, and a task deleted meanwhile lives until the loop ends.
  return tasks_;
}

void TFFmpegList::Pause() {
  for (const TTaskPtr &task : Snapshot())
    task->Pause();
}

void TFFmpegList::Resume() {
  for (const TTaskPtr &task : Snapshot())
    task->Resume();
}

void TFFmpegList::Stop(bool wait) {
  for (const TTaskPtr &task : Snapshot())
    task->Terminate(wait);
}

void TFFmpegList::SetPreviewBit(int bit, bool value) {
  for (const TTaskPtr &task : Snapshot()) {
    const int flags = task->PreviewFlags();
    // For example, flags 0b101 with bit 0b100 and false becomes 0b001.
    task->SetPreviewFlags(value ? flags | bit : flags & ~bit);
  }
}

void TFFmpegList::SetPreview(bool value) { SetPreviewBit(PREVIEW_PREVIEWER, value); }
void TFFmpegList::SetPreviewBitmap(bool value) { SetPreviewBit(PREVIEW_BITMAP, value); }

} // namespace tovi
