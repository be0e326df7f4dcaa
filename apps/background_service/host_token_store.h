// The host token kept for auto-start, in the system's secret store (the
// Secret Service), never in a plain file. Reads, writes and deletes run in
// the order asked on one worker thread, "host-token-store", so that a slow
// store, or one that asks the user to unlock it, never delays an answer to
// the desktop app. Nothing here logs the token.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {
class SecureStorage;
class SecureStorageWorker;
}

namespace background_service {

class HostTokenStore {
 public:
  // The record's key in the secret store.
  static constexpr char kKey[] = "hostToken";
  // Longest wait, when the store goes away, for the work still queued.
  static constexpr std::chrono::seconds kFinishWait{10};

  // Runs once, on the worker before its first call; answers null when no
  // Secret Service answers, and nothing can then be kept.
  using Opener = std::function<std::shared_ptr<velmora::platform::SecureStorage>()>;

  explicit HostTokenStore(Opener open);
  // Finish().
  ~HostTokenStore();
  HostTokenStore(const HostTokenStore&) = delete;
  HostTokenStore& operator=(const HostTokenStore&) = delete;

  // Reads the kept token on the worker and passes it to `then` there; none
  // when nothing is kept, the store failed or none answers (each logged).
  void Read(std::function<void(std::optional<std::string> host_token)> then);
  // Keeps `host_token`, replacing a kept one.
  void Keep(std::string host_token);
  // Deletes the kept token, if any.
  void Forget();

  // Takes no more work and waits for the queued work, at most kFinishWait; a
  // read's callback never runs after this returns. Later calls do nothing.
  void Finish();

 private:
  std::unique_ptr<velmora::platform::SecureStorageWorker> worker_;
  std::atomic<bool> finished_{false};
};

}  // namespace background_service
