/*
 * Keeps posted tasks in a locked queue and runs them, oldest first, on the thread that calls
 * RunUntilIdle or WaitAndRun.
 */
#include "platform/toolkit/fake_task_runner.h"

namespace toolkit {

void ManualTaskRunner::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

size_t ManualTaskRunner::RunUntilIdle() {
  size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return count;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, because the task may call PostTask, which takes the same mutex.
    task();
    ++count;
  }
}

size_t ManualTaskRunner::WaitAndRun(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
  }
  // Runs on timeout too, then returning 0 if nothing was queued.
  return RunUntilIdle();
}

size_t ManualTaskRunner::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

}  // namespace toolkit
