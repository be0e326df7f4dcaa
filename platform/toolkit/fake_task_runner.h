// A task runner driven by the test: tasks wait in a queue until the test runs
// them on its own thread, which then plays the interface thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/toolkit/task_runner.h"

namespace toolkit {

class ManualTaskRunner : public TaskRunner {
 public:
  void PostTask(std::function<void()> task) override;

  // Runs queued tasks, including those they post, until the queue is empty.
  // Returns the number of tasks run.
  size_t RunUntilIdle();
  // Waits up to `timeout` for a task to be queued, then runs until idle.
  size_t WaitAndRun(std::chrono::milliseconds timeout);
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace toolkit
