// Secure-storage calls in order on a thread of their own, so that the caller
// never waits for the store (a locked keyring can hold a call for as long as
// its unlock prompt is open).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/securestorage/secure_storage.h"

namespace velmora::platform {

class SecureStorageWorker {
 public:
  // Opens the store, on the worker before its first job; null when none
  // answers.
  using Opener = std::function<std::shared_ptr<SecureStorage>()>;
  // Worker thread: runs `outcome` unless Finish() has returned.
  using Deliver = std::function<void(const std::function<void()>& outcome)>;
  // Worker thread; `storage` is null when none could be opened.
  using Job = std::function<void(SecureStorage* storage, const Deliver& deliver)>;

  SecureStorageWorker(const char* thread_name, Opener open);
  // Finish() with no wait left for queued jobs.
  ~SecureStorageWorker();
  SecureStorageWorker(const SecureStorageWorker&) = delete;
  SecureStorageWorker& operator=(const SecureStorageWorker&) = delete;

  // Queues a job; dropped once Finish() was called. Any thread.
  void Push(Job job);
  // Takes no more jobs and lets the queued ones run for at most `wait`; no
  // delivery runs after it returns. A worker still busy then is left to end
  // on its own. True when every job ran. Only the first call acts.
  bool Finish(std::chrono::milliseconds wait);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::platform
