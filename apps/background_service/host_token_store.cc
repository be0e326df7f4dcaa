#include "apps/background_service/host_token_store.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/securestorage/secure_storage.h"

namespace background_service {

using velmora::platform::SecureStorage;

struct HostTokenStore::State {
  using Job = std::function<void(State&, SecureStorage*)>;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closing = false;   // no more jobs come; the worker ends when idle
  bool finished = false;  // the worker has ended
  // Held while a read's callback runs; once `callbacks_off` is set none runs.
  std::mutex callback_mutex;
  bool callbacks_off = false;
  std::thread worker;

  void Push(Job job) {
    {
      std::lock_guard lock(mutex);
      if (closing) return;
      jobs.push_back(std::move(job));
    }
    cv.notify_all();
  }

  void Run(const Opener& open) {
    pthread_setname_np(pthread_self(), "host-tokens");
    const std::shared_ptr<SecureStorage> storage = open ? open() : nullptr;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return !jobs.empty() || closing; });
      if (jobs.empty()) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job(*this, storage.get());
      lock.lock();
    }
    finished = true;
    cv.notify_all();
  }
};

HostTokenStore::HostTokenStore(Opener open) : state_(std::make_shared<State>()) {
  // The worker holds the state, so a worker left behind by Finish()
  // still finds it.
  state_->worker = std::thread([state = state_, open = std::move(open)] { state->Run(open); });
}

HostTokenStore::~HostTokenStore() { Finish(); }

void HostTokenStore::Finish() {
  std::unique_lock lock(state_->mutex);
  if (state_->closing) return;
  state_->closing = true;
  state_->cv.notify_all();
  const bool finished = state_->cv.wait_for(lock, kFinishWait, [this] { return state_->finished; });
  lock.unlock();
  {
    std::lock_guard callback_lock(state_->callback_mutex);
    state_->callbacks_off = true;
  }
  if (finished) {
    state_->worker.join();
  } else {
    spdlog::error("The Secret Service did not answer in time; the last change to the stored host token may be lost");
    state_->worker.detach();
  }
}

void HostTokenStore::Read(std::function<void(std::optional<std::string>)> then) {
  state_->Push([then = std::move(then)](State& state, SecureStorage* storage) {
    std::optional<std::string> token;
    if (!storage) {
      spdlog::warn("No Secret Service answers on the session bus: no host token is kept, so hosting does not resume");
    } else if (auto read = storage->read(kKey); read.error) {
      spdlog::warn("The stored host token could not be read ({}): hosting does not resume", *read.error);
    } else if (!read.value) {
      spdlog::info("No host token is kept for auto-start: hosting does not resume");
    } else {
      token = std::move(read.value);
    }
    std::lock_guard callback_lock(state.callback_mutex);
    if (!state.callbacks_off) then(std::move(token));
  });
}

void HostTokenStore::Keep(std::string host_token) {
  state_->Push([host_token = std::move(host_token)](State&, SecureStorage* storage) {
    if (!storage) {
      spdlog::warn("Auto-start is on, but no Secret Service answers on the session bus: hosting will not resume "
                   "after a restart");
    } else if (auto error = storage->write(kKey, host_token)) {
      spdlog::warn("The host token could not be kept in the Secret Service ({}): hosting will not resume after a "
                   "restart",
                   *error);
    } else {
      spdlog::info("Host token kept in the Secret Service for auto-start");
    }
  });
}

void HostTokenStore::Forget() {
  state_->Push([](State&, SecureStorage* storage) {
    if (!storage) return;  // nothing can have been kept
    if (auto error = storage->remove(kKey)) {
      spdlog::error("The stored host token could not be deleted ({})", *error);
    } else {
      spdlog::info("The host token is no longer kept");
    }
  });
}

}  // namespace background_service
