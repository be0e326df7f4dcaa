/*
 * Runs the secure store's calls on a worker thread and completes their tasks on the UI loop. Each
 * call files a completer under a fresh id in Pending and pushes a job; the outcome is posted to
 * the executor, where the id finds the completer again. The worker carries only the id and a weak
 * pointer to Pending, so the map is touched on the UI loop alone.
 */
#include "common_code/src/login/credentials_store.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace velmora::login {
namespace {

// How long the destructor lets queued calls finish (a sign-in written
// just before the app ends).
constexpr auto kFinishWait = std::chrono::milliseconds(500);

}  // namespace

// The UI side: the calls waiting for their outcome.
struct CredentialsStore::Pending {
  std::uint64_t next = 0;
  std::map<std::uint64_t, state::Completer<platform::SecureRead>> calls;
};

CredentialsStore::CredentialsStore(state::Executor& executor, Opener open)
    : executor_(executor),
      worker_(std::make_unique<platform::SecureStorageWorker>("secure_store", std::move(open))),
      pending_(std::make_shared<Pending>()) {}

// Pending is released after this body, so an outcome the loop runs later finds its weak pointer
// expired and is dropped.
CredentialsStore::~CredentialsStore() { worker_->Finish(kFinishWait); }

state::Task<platform::SecureRead> CredentialsStore::run(
    std::function<platform::SecureRead(platform::SecureStorage&)> job) {
  const std::uint64_t id = ++pending_->next;
  state::Completer<platform::SecureRead> completer;
  pending_->calls.emplace(id, completer);
  std::weak_ptr<Pending> pending = pending_;
  // The job takes the executor's address and not `this`, because it may still be running once this
  // object is gone.
  state::Executor* executor = &executor_;
  worker_->Push([job = std::move(job), pending, executor, id](platform::SecureStorage* storage,
                                                               const platform::SecureStorageWorker::Deliver& deliver) {
    platform::SecureRead outcome;
    // A store that is not there still produces an outcome, so the caller's task ends with an error
    // instead of waiting forever.
    if (!storage) {
      outcome.error = "no secure store is available";
    } else {
      outcome = job(*storage);
    }
    deliver([&] {
      executor->post([pending, id, outcome = std::move(outcome)] {
        auto calls = pending.lock();
        if (!calls) return;
        auto it = calls->calls.find(id);
        if (it == calls->calls.end()) return;
        // Taken out of the map before completing: a caller resumed by Complete may start another
        // call, which changes the map.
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
    // The read result doubles as the result of a write: the value stays empty and ErrorOf passes
    // on only the error.
    return platform::SecureRead{std::nullopt, storage.write(key, value)};
  }));
}

state::Task<std::optional<std::string>> CredentialsStore::remove(std::string key) {
  return ErrorOf(run([key = std::move(key)](platform::SecureStorage& storage) {
    return platform::SecureRead{std::nullopt, storage.remove(key)};
  }));
}

}  // namespace velmora::login
