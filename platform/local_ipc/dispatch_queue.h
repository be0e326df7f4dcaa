// A labelled concurrent task queue: tasks run on a small pool of worker
// threads, in no guaranteed order relative to each other. Stands in for the
// concurrent dispatch queues that connections deliver their events on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::local_ipc {

class DispatchQueue {
 public:
  // `label` names the worker threads (truncated to the 15 characters Linux
  // allows). `max_threads` bounds how many tasks run at the same time.
  static std::shared_ptr<DispatchQueue> CreateConcurrent(std::string label, int max_threads = 4);

  explicit DispatchQueue(std::string label, int max_threads);
  // Runs the tasks already queued, then joins the workers. When the last
  // reference goes away on one of this queue's own workers, the workers are
  // detached instead and finish the queued tasks on their own.
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Queues a task; callable from any thread.
  void Async(std::function<void()> task);

  const std::string& label() const { return label_; }

 private:
  struct State;
  static void WorkerLoop(std::shared_ptr<State> state);

  std::string label_;
  int max_threads_;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::local_ipc
