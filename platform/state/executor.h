// The UI loop on which every provider, notifier and Task continuation runs.
// Post is the only thread-safe entry: work from other threads (HTTP, native
// callbacks) reaches the state layer by posting to the executor.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::state {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on the UI loop, in posting order. Any thread.
  virtual void post(std::function<void()> task) = 0;
};

// An executor that runs only when the test says so. Deterministic: nothing
// happens between two calls of runOne/runUntilIdle.
class ManualExecutor : public Executor {
 public:
  void post(std::function<void()> task) override;

  // Runs the oldest task; false when there was none.
  bool runOne();
  // Runs tasks, including ones they post, until none is left; answers how
  // many ran.
  std::size_t runUntilIdle();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace velmora::state
