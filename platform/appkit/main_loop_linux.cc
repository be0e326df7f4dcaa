/*
 * Runs posted tasks one at a time, in posting order, on the thread inside Run. Terminate lets the
 * current task finish and drops those still waiting.
 */
#include "platform/appkit/main_loop.h"

#include <utility>

namespace appkit {

MainLoop& MainLoop::Shared() {
  static MainLoop* loop = new MainLoop();  // never destroyed: posters may outlive main
  return *loop;
}

void MainLoop::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void MainLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return terminated_ || !tasks_.empty(); });
    if (terminated_) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The mutex is not recursive: a task calling PostTask or Terminate under the lock would
    // deadlock.
    lock.unlock();
    if (task) task();
    lock.lock();
  }
  tasks_.clear();
}

void MainLoop::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

}  // namespace appkit
