// The application's event loop and its main queue: tasks posted from any
// thread run one at a time, in posting order, on the thread that runs the
// loop (the main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace window_x11 {

// Window-system events that the loop waits for beside its tasks (the
// viewer's windows install one).
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Loop thread: waits up to `timeout` for events (returning early on Wake)
  // and dispatches every pending one.
  virtual void WaitAndDispatch(std::chrono::milliseconds timeout) = 0;
  // Any thread: makes a WaitAndDispatch in progress return.
  virtual void Wake() = 0;
};

class MainLoop {
 public:
  // The process's loop (the shared application's run loop).
  static MainLoop& Shared();

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread. Queues `task` for the loop; tasks still queued when the loop
  // stops are dropped.
  void PostTask(std::function<void()> task);

  // Runs queued tasks until Terminate; then returns. A Terminate that came
  // before Run makes Run return at once.
  void Run();

  // Any thread, including a task on the loop. The loop stops after the task
  // in progress.
  void Terminate();

  // Loop thread. From now on the loop also dispatches `source`'s events
  // (null: tasks only). Not owned; must outlive the loop's use of it.
  void SetEventSource(EventSource* source);

 private:
  EventSource* event_source_ = nullptr;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool terminated_ = false;
};

}  // namespace window_x11
