// The sign-in's secure store, called from the UI loop without blocking it:
// every call runs, in order, on a worker thread of its own (a locked
// keyring can hold a call for as long as its unlock prompt is open), and
// its outcome is posted back to the UI loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/securestorage/secure_storage.h"
#include "platform/securestorage/secure_storage_worker.h"
#include "platform/state/executor.h"
#include "platform/state/task.h"

namespace velmora::login {

class CredentialsStore {
 public:
  // Opens the store; runs on the worker before its first call.
  using Opener = platform::SecureStorageWorker::Opener;

  // `executor` is the UI loop the outcomes complete on; it must outlive
  // this object. UI loop only, like every call below.
  CredentialsStore(state::Executor& executor, Opener open);
  // Lets the worker finish the calls already queued for a short while;
  // a worker still held by the store after that is left to end on its own
  // and posts nothing more.
  ~CredentialsStore();
  CredentialsStore(const CredentialsStore&) = delete;
  CredentialsStore& operator=(const CredentialsStore&) = delete;

  state::Task<platform::SecureRead> read(std::string key);
  // The error, or none on success.
  state::Task<std::optional<std::string>> write(std::string key, std::string value);
  state::Task<std::optional<std::string>> remove(std::string key);

 private:
  struct Pending;
  state::Task<platform::SecureRead> run(
      std::function<platform::SecureRead(platform::SecureStorage&)> job);

  state::Executor& executor_;
  std::unique_ptr<platform::SecureStorageWorker> worker_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace velmora::login
