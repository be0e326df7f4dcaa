#include "platform/pulseaudio/recorded_block_queue.h"

#include <algorithm>

namespace pulseaudio {

namespace {
// How fast "on time" may move later: 1% of the time passed.
constexpr int kCreepDivisor = 100;
// How long late blocks must keep arriving before their lateness is the new
// "on time", when they are later than a sink's mixing ever makes them. A
// stall's backlog comes at once, far quicker than this.
constexpr auto kSteadyLate = std::chrono::milliseconds(50);
// The most that a sink's own mixing may make a block late: a sink that
// mixes, say, 60 ms at a time hands its monitor 60 ms at once, every 60 ms.
constexpr auto kMostChunk = std::chrono::milliseconds(100);
}  // namespace

RecordedBlockQueue::RecordedBlockQueue(size_t block_samples,
                                       std::chrono::microseconds block_duration,
                                       std::chrono::microseconds max_backlog)
    : block_samples_(block_samples),
      block_duration_(block_duration),
      max_backlog_(max_backlog),
      max_blocks_(std::max<size_t>(1, static_cast<size_t>(max_backlog / block_duration))) {}

void RecordedBlockQueue::Push(const float* samples, Clock::time_point arrival) {
  std::unique_lock<std::mutex> guard(lock_);
  if (closed_ || shutdown_) return;
  const uint64_t index = pushed_++;
  if (!first_arrival_) {
    first_arrival_ = last_arrival_ = arrival;
  }
  // Lateness: when it arrived against where it sits on the sound's clock.
  const Clock::duration lateness =
      (arrival - *first_arrival_) - static_cast<int64_t>(index) * block_duration_;
  if (index == 0) {
    on_time_ = lateness;
  } else {
    on_time_ = std::min(lateness, on_time_ + (arrival - last_arrival_) / kCreepDivisor);
  }
  // A block that comes a while after the one before, not in a burst with it.
  const bool at_pace = index > 0 && arrival - last_arrival_ >= block_duration_ / 2;
  last_arrival_ = std::max(last_arrival_, arrival);
  if (lateness - on_time_ > max_backlog_ && at_pace && lateness - on_time_ <= kMostChunk) {
    // Late by no more than a sink's chunk, after a pause: the sink mixed a
    // large chunk at once, or sound was lost before it reached this
    // process; either way what comes now is current. Dropping it would
    // leave a gap of its size.
    on_time_ = lateness;
  }
  if (lateness - on_time_ > max_backlog_) {
    // A stall's backlog arrives at once. Late blocks that keep coming at the
    // sound's own pace say instead that sound was lost before it reached
    // this process (the server drops what it cannot keep): the sound is
    // current again, only its clock moved.
    if (!late_since_) {
      late_since_ = arrival;
      least_late_ = lateness;
    }
    least_late_ = std::min(least_late_, lateness);
    if (arrival - *late_since_ < kSteadyLate) {
      ++dropped_;
      return;
    }
    on_time_ = least_late_;
  }
  late_since_.reset();
  std::vector<float> block;
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  block.assign(samples, samples + block_samples_);
  blocks_.push_back(std::move(block));
  while (blocks_.size() > max_blocks_) {
    spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    ++dropped_;
  }
  guard.unlock();
  wake_.notify_one();
}

bool RecordedBlockQueue::Pop(std::vector<float>* block) {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [this] { return shutdown_ || closed_ || !blocks_.empty(); });
  if (shutdown_ || closed_) return false;
  // The caller's old block becomes storage for a later one.
  if (block->capacity() >= block_samples_) spare_.push_back(std::move(*block));
  *block = std::move(blocks_.front());
  blocks_.pop_front();
  return true;
}

void RecordedBlockQueue::RestartClock() {
  std::lock_guard<std::mutex> guard(lock_);
  pushed_ = 0;
  first_arrival_.reset();
  late_since_.reset();
  on_time_ = {};
}

void RecordedBlockQueue::Close(const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    closed_ = true;
    close_reason_ = reason;
  }
  wake_.notify_all();
}

void RecordedBlockQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    shutdown_ = true;
  }
  wake_.notify_all();
}

std::string RecordedBlockQueue::close_reason() const {
  std::lock_guard<std::mutex> guard(lock_);
  return close_reason_;
}

bool RecordedBlockQueue::closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

uint64_t RecordedBlockQueue::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

}  // namespace pulseaudio
