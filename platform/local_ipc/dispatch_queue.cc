/*
 * Runs queued functions on worker threads that are started on demand. Async adds a task and, when
 * no worker is idle and the limit allows, starts another thread in WorkerLoop. The tasks, the idle
 * count and the thread list sit in one State guarded by its mutex, and each worker holds a
 * shared_ptr to it, so detached workers can finish after the DispatchQueue object is gone.
 */
#include "platform/local_ipc/dispatch_queue.h"

#include <pthread.h>

#include <algorithm>

namespace velmora::local_ipc {

struct DispatchQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  std::vector<std::thread::id> worker_ids;
  std::string label;
  int idle = 0;
  bool stopping = false;
};

std::shared_ptr<DispatchQueue> DispatchQueue::CreateConcurrent(std::string label, int max_threads) {
  return std::make_shared<DispatchQueue>(std::move(label), max_threads);
}

DispatchQueue::DispatchQueue(std::string label, int max_threads)
    : label_(std::move(label)), max_threads_(std::max(1, max_threads)), state_(std::make_shared<State>()) {
  state_->label = label_;
}

DispatchQueue::~DispatchQueue() {
  std::vector<std::thread> workers;
  bool on_own_worker = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Taken out of State so that the joins run without the mutex, which the workers need to
    // finish.
    workers.swap(state_->workers);
    on_own_worker = std::find(state_->worker_ids.begin(), state_->worker_ids.end(),
                              std::this_thread::get_id()) != state_->worker_ids.end();
  }
  state_->cv.notify_all();
  for (auto& worker : workers) {
    if (on_own_worker) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void DispatchQueue::Async(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  if (state_->idle == 0 && static_cast<int>(state_->workers.size()) < max_threads_ && !state_->stopping) {
    state_->workers.emplace_back(&DispatchQueue::WorkerLoop, state_);
    state_->worker_ids.push_back(state_->workers.back().get_id());
  }
  state_->cv.notify_one();
}

void DispatchQueue::WorkerLoop(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->tasks.empty()) {
      // Checked only with no task left, which is what lets the destructor drain the queue.
      if (state->stopping) return;
      ++state->idle;
      state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      --state->idle;
      continue;
    }
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    // Destroys the captures while unlocked: one whose destructor calls Async would otherwise block
    // on the mutex this thread holds.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace velmora::local_ipc
