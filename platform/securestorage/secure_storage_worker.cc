/*
 * Runs queued jobs one at a time on a single thread, which shares its state with the owning
 * object. Push() adds a job and wakes the thread; Finish() closes the queue, waits for it to
 * drain, then shuts off deliveries and joins or detaches.
 */
#include "platform/securestorage/secure_storage_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::platform {

// Shared with the thread, so a worker left behind by Finish() still finds it.
struct SecureStorageWorker::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closing = false;   // no more jobs come; the worker ends when idle
  bool finished = false;  // the worker has ended
  // Held while an outcome is delivered; once `deliveries_off` is set none is.
  std::mutex deliver_mutex;
  bool deliveries_off = false;
  std::thread thread;

  void Run(const std::string& name, const Opener& open) {
    // Linux allows 15 characters plus the terminator and rejects longer names, so the name is cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    const Deliver deliver = [this](const std::function<void()>& outcome) {
      std::lock_guard lock(deliver_mutex);
      if (!deliveries_off) outcome();
    };
    std::shared_ptr<SecureStorage> storage;
    bool opened = false;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return !jobs.empty() || closing; });
      // Empty here means closing, so jobs queued before Finish() still run first.
      if (jobs.empty()) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      if (!opened) {
        // Set before the attempt: a store that fails to open is not tried again for later jobs.
        opened = true;
        if (open) storage = open();
      }
      job(storage.get(), deliver);
      lock.lock();
    }
    finished = true;
    cv.notify_all();
  }
};

SecureStorageWorker::SecureStorageWorker(const char* thread_name, Opener open) : state_(std::make_shared<State>()) {
  state_->thread = std::thread(
      [state = state_, name = std::string(thread_name), open = std::move(open)] { state->Run(name, open); });
}

SecureStorageWorker::~SecureStorageWorker() { Finish(std::chrono::milliseconds(0)); }

void SecureStorageWorker::Push(Job job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notify_all();
}

bool SecureStorageWorker::Finish(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  // The thread was already joined or detached, or is about to be, so the destructor may follow an
  // explicit Finish().
  if (state_->closing) return state_->finished;
  state_->closing = true;
  state_->cv.notify_all();
  const bool finished = state_->cv.wait_for(lock, wait, [this] { return state_->finished; });
  // Released before taking `deliver_mutex`: an outcome under way holds that one and may call
  // Push(), which needs this one.
  lock.unlock();
  {
    std::lock_guard deliver_lock(state_->deliver_mutex);
    state_->deliveries_off = true;
  }
  if (finished) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
  return finished;
}

}  // namespace velmora::platform
