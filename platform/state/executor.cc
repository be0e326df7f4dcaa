/*
 * Queues posted tasks and runs them oldest first, one per runOne call, on the thread that makes
 * the call.
 */
#include "platform/state/executor.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace velmora::state {

void ManualExecutor::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

bool ManualExecutor::runOne() {
  std::function<void()> task;
  {
    // The lock ends before the task runs, because std::mutex is not recursive and a task may
    // itself post.
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("Posted task failed: {}", e.what());
  } catch (...) {
    spdlog::error("Posted task failed");
  }
  // A failed task also counts as run, so runUntilIdle goes on.
  return true;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace velmora::state
