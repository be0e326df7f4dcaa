// The background service's request handling: start, stop and status requests
// from the desktop app, and a host session started for every session notice
// that arrives while hosting runs.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/background_service/host_token_store.h"

namespace background_service {

// Delivers the sessions that viewers open to this computer.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // Starts listening as host `host_id`, authenticating with `host_token`.
  // `on_subscribed` runs once notices can arrive; `on_notice` runs for each
  // notice payload. Both may run on any thread, also after Stop() began.
  virtual void Start(const std::string& host_id, const std::string& host_token, std::function<void()> on_subscribed,
                     std::function<void(const std::string& payload)> on_notice) = 0;
  // Stops listening; returns once no callback runs any more.
  virtual void Stop() = 0;
};

// A started host session: whether it still runs, and a way to send it a
// signal (nothing once it has ended). Both are called from any thread.
struct HostSession {
  std::function<bool()> running;
  std::function<void(int signal)> signal;
  explicit operator bool() const { return static_cast<bool>(running); }
};
// Starts the session program in host mode with these standard-input items;
// an empty session when it could not be started.
using SessionStarter = std::function<HostSession(const std::vector<std::string>& items)>;

class BackgroundService {
 public:
  // At most this many host sessions run at once; later notices are dropped.
  static constexpr size_t kMaxConcurrentSessions = 4;
  // Session ids remembered so that a notice delivered again starts nothing;
  // beyond this many the oldest ended one is forgotten, never one that runs.
  static constexpr size_t kRememberedSessionIds = 1024;
  // Stopping hosting asks every running host session to end (SIGTERM) and
  // forces those still running after this long (SIGKILL).
  static constexpr std::chrono::milliseconds kSessionEndGrace{1500};

  // `open_token_storage` opens the secret store that keeps the host token
  // for auto-start; without one nothing is kept.
  BackgroundService(std::unique_ptr<SessionSource> source, SessionStarter starter,
                    HostTokenStore::Opener open_token_storage = {});
  ~BackgroundService();

  // Once, at start: resumes hosting with the host token kept for auto-start,
  // unless a start or stop request has come first. Returns at once; the
  // token is read and hosting resumed on the store's worker.
  void ResumeHosting();

  // Answers one request's bytes; nothing for bytes that are not a request.
  // Thread-safe.
  std::optional<std::string> Handle(std::string_view request);

  // Whether a stop request has been answered, after which the process ends.
  // The answer comes once every host session started has ended.
  bool stop_requested() const;

 private:
  enum class State : uint8_t { kStopped = 0, kRunning = 1, kSubscribed = 2 };

  std::string Start(const std::string& host_token, bool auto_start);
  // Source lock held: (re)starts the source as `host_id`.
  void StartSource(const std::string& host_id, const std::string& host_token);
  void Resume(const std::string& host_token);
  std::string Stop();
  std::string Status();
  void OnNotice(uint64_t generation, const std::string& payload);
  // Ends every host session started that still runs; returns once they
  // have ended (or could not be ended even by force).
  void EndSessions();

  std::unique_ptr<SessionSource> source_;
  SessionStarter starter_;
  std::mutex source_mutex_;  // serialises Start/Stop of the source
  mutable std::mutex mutex_;  // the state below
  State state_ = State::kStopped;
  std::string host_id_;
  uint64_t generation_ = 0;  // tells callbacks of an earlier start apart
  bool stop_requested_ = false;
  // Sessions started, oldest first (ids kept after their process ended;
  // every running one among them).
  std::mutex sessions_mutex_;
  std::deque<std::pair<std::string, HostSession>> sessions_;
  // Finished first on destruction, so that no read callback runs on a
  // service being destroyed.
  std::unique_ptr<HostTokenStore> tokens_;
};

}  // namespace background_service
