// The recorder's queue between the sound server's thread and the thread
// that hands the blocks out. It keeps the sound current: a stall anywhere
// before the hand-out (the server, the socket, this process) must not leave
// a lasting delay, so old sound is dropped rather than sent late.
//
//  - At most `max_backlog` of blocks wait; a new block beyond that drops the
//    oldest (the hand-out thread was late).
//  - A block that arrives more than `max_backlog` later than the sound's own
//    clock says it should is dropped on arrival (the backlog of a stall that
//    the server or the socket kept). The sound's clock is the number of
//    blocks so far at the block duration; "on time" is the smallest lateness
//    seen, which may creep up by 1% of the time passed, so that a sound
//    clock a little slower than this computer's never makes every block look
//    late. A block that is late by no more than a sink's mixing chunk
//    (100 ms) but comes a while after the one before, not in a burst with
//    it, is current: the sink mixed a large chunk at once, or sound was lost
//    before it got here (the server drops what it cannot keep). Its
//    lateness is "on time" at once, so neither leaves a gap. Later blocks
//    that keep arriving at their pace become "on time" after 50 ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pulseaudio {

class RecordedBlockQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks of `block_samples` samples (all channels) lasting `block_duration`.
  RecordedBlockQueue(size_t block_samples, std::chrono::microseconds block_duration,
                     std::chrono::microseconds max_backlog);

  // The server's thread: one whole block that arrived at `arrival`.
  void Push(const float* samples, Clock::time_point arrival);
  // The hand-out thread: waits for the next block; false, with no block,
  // once the link has ended (Close) or the recorder stops (Shutdown).
  bool Pop(std::vector<float>* block);
  // The sound comes from another source from now on (the recorder follows
  // another sink): its clock starts again, so that the pause at the switch
  // makes no block late. Blocks already waiting stay.
  void RestartClock();
  // The link to the server ended for `reason`; Pop returns false from now on.
  void Close(const std::string& reason);
  // The recorder stops: a waiting Pop returns false at once.
  void Shutdown();

  std::string close_reason() const;
  bool closed() const;
  // Blocks dropped so far, for either reason.
  uint64_t dropped() const;

 private:
  const size_t block_samples_;
  const std::chrono::microseconds block_duration_;
  const std::chrono::microseconds max_backlog_;
  const size_t max_blocks_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::vector<float>> blocks_;
  std::vector<std::vector<float>> spare_;  // reused block storage
  uint64_t pushed_ = 0;
  uint64_t dropped_ = 0;
  std::optional<Clock::time_point> first_arrival_;
  Clock::time_point last_arrival_;
  Clock::duration on_time_{};  // the smallest lateness, creeping up
  // Since when every block arrived late, and the least late of them.
  std::optional<Clock::time_point> late_since_;
  Clock::duration least_late_{};
  bool closed_ = false;
  bool shutdown_ = false;
  std::string close_reason_;
};

}  // namespace pulseaudio
