/*
 * Passes tasks between threads through one mutex-guarded queue. Run sleeps in the event source's
 * wait when one is set and on the condition variable otherwise, so PostTask and Terminate signal
 * both. The mutex is released around tasks and event dispatch, and the state is checked again
 * afterwards.
 */
#include "platform/window_x11/main_loop.h"

#include <utility>

namespace window_x11 {

MainLoop& MainLoop::Shared() {
  static MainLoop* loop = new MainLoop();  // never destroyed: posters may outlive main
  return *loop;
}

void MainLoop::PostTask(std::function<void()> task) {
  EventSource* source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    source = event_source_;
  }
  wake_.notify_one();
  if (source) source->Wake();
}

void MainLoop::SetEventSource(EventSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  event_source_ = source;
}

void MainLoop::Run() {
  // Bounds the wait for events, so a missed wake-up costs at most this.
  constexpr std::chrono::milliseconds kMaxEventWait{100};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (event_source_ && !terminated_ && tasks_.empty()) {
      EventSource* source = event_source_;
      lock.unlock();
      source->WaitAndDispatch(kMaxEventWait);
      lock.lock();
      continue;
    }
    // With a source set, this is reached only when a task is queued or the loop is terminated, so
    // it does not block.
    wake_.wait(lock, [this] { return terminated_ || !tasks_.empty(); });
    if (terminated_) break;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task may itself call PostTask or Terminate, which lock this non-recursive mutex.
    lock.unlock();
    if (task) task();
    // Events keep flowing while tasks do.
    lock.lock();
    if (event_source_ && !terminated_) {
      EventSource* source = event_source_;
      lock.unlock();
      source->WaitAndDispatch(std::chrono::milliseconds(0));
      lock.lock();
    }
  }
  // terminated_ stays true, so a later Run returns at once.
  tasks_.clear();
}

void MainLoop::Terminate() {
  EventSource* source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
    source = event_source_;
  }
  wake_.notify_all();
  if (source) source->Wake();
}

}  // namespace window_x11
