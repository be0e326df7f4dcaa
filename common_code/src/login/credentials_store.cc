#include "common_code/src/login/credentials_store.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::login {
namespace {

// How long the destructor lets queued calls finish (a sign-in written
// just before the app ends).
constexpr auto kFinishWait = std::chrono::milliseconds(500);

}  // namespace

// The worker side: the queue and the thread. Shared with the thread, so a
// worker left behind by the destructor still finds it.
struct CredentialsStore::Worker {
  using Job = std::function<void(platform::SecureStorage*)>;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closing = false;
  bool finished = false;
  // Held while an outcome is posted; once `posts_off` is set none is.
  std::mutex post_mutex;
  bool posts_off = false;
  std::thread thread;

  void Push(Job job) {
    {
      std::lock_guard lock(mutex);
      if (closing) return;
      jobs.push_back(std::move(job));
    }
    cv.notify_all();
  }

  void Run(const Opener& open) {
    pthread_setname_np(pthread_self(), "secure_store");
    std::shared_ptr<platform::SecureStorage> storage;
    bool opened = false;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return !jobs.empty() || closing; });
      if (jobs.empty()) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      if (!opened) {
        opened = true;
        if (open) storage = open();
      }
      job(storage.get());
      lock.lock();
    }
    finished = true;
    cv.notify_all();
  }

  // Worker thread: runs `post` unless the owner has gone.
  void Post(const std::function<void()>& post) {
    std::lock_guard lock(post_mutex);
    if (!posts_off) post();
  }
};

// The UI side: the calls waiting for their outcome.
struct CredentialsStore::Pending {
  std::uint64_t next = 0;
  std::map<std::uint64_t, state::Completer<platform::SecureRead>> calls;
};

CredentialsStore::CredentialsStore(state::Executor& executor, Opener open)
    : executor_(executor), worker_(std::make_shared<Worker>()), pending_(std::make_shared<Pending>()) {
  worker_->thread = std::thread([worker = worker_, open = std::move(open)] { worker->Run(open); });
}

CredentialsStore::~CredentialsStore() {
  std::unique_lock lock(worker_->mutex);
  worker_->closing = true;
  worker_->cv.notify_all();
  const bool finished = worker_->cv.wait_for(lock, kFinishWait, [this] { return worker_->finished; });
  lock.unlock();
  {
    std::lock_guard post_lock(worker_->post_mutex);
    worker_->posts_off = true;
  }
  if (finished) {
    worker_->thread.join();
  } else {
    worker_->thread.detach();
  }
}

state::Task<platform::SecureRead> CredentialsStore::run(
    std::function<platform::SecureRead(platform::SecureStorage&)> job) {
  const std::uint64_t id = ++pending_->next;
  state::Completer<platform::SecureRead> completer;
  pending_->calls.emplace(id, completer);
  std::weak_ptr<Pending> pending = pending_;
  state::Executor* executor = &executor_;
  Worker* worker = worker_.get();
  worker_->Push([job = std::move(job), pending, executor, worker, id](platform::SecureStorage* storage) {
    platform::SecureRead outcome;
    if (!storage) {
      outcome.error = "no secure store is available";
    } else {
      outcome = job(*storage);
    }
    worker->Post([&] {
      executor->post([pending, id, outcome = std::move(outcome)] {
        auto calls = pending.lock();
        if (!calls) return;
        auto it = calls->calls.find(id);
        if (it == calls->calls.end()) return;
        const state::Completer<platform::SecureRead> done = it->second;
        calls->calls.erase(it);
        done.Complete(outcome);
      });
    });
  });
  return completer.task();
}

state::Task<platform::SecureRead> CredentialsStore::read(std::string key) {
  return run([key = std::move(key)](platform::SecureStorage& storage) { return storage.read(key); });
}

namespace {

// Built outside the callers' frames: the jobs' captures stay plain lambdas.
state::Task<std::optional<std::string>> ErrorOf(state::Task<platform::SecureRead> call) {
  const platform::SecureRead outcome = co_await call;
  co_return outcome.error;
}

}  // namespace

state::Task<std::optional<std::string>> CredentialsStore::write(std::string key, std::string value) {
  return ErrorOf(run([key = std::move(key), value = std::move(value)](platform::SecureStorage& storage) {
    return platform::SecureRead{std::nullopt, storage.write(key, value)};
  }));
}

state::Task<std::optional<std::string>> CredentialsStore::remove(std::string key) {
  return ErrorOf(run([key = std::move(key)](platform::SecureStorage& storage) {
    return platform::SecureRead{std::nullopt, storage.remove(key)};
  }));
}

}  // namespace velmora::login
