#include "apps/background_service/background_service.h"

#include <spdlog/spdlog.h>

#include "apps/background_service/session_notice.h"
#include "sdks/discovery/osx/discovery_messages.h"

namespace background_service {

using namespace discovery;

BackgroundService::BackgroundService(std::unique_ptr<SessionSource> source, SessionStarter starter)
    : source_(std::move(source)), starter_(std::move(starter)) {}

BackgroundService::~BackgroundService() { source_->Stop(); }

std::optional<std::string> BackgroundService::Handle(std::string_view request) {
  if (auto start = DiscoveryMessage::Read<StartRequest>(request)) return Start(start->host_token, start->auto_start);
  if (DiscoveryMessage::Read<StopRequest>(request)) return Stop();
  if (DiscoveryMessage::Read<StatusRequest>(request)) return Status();
  spdlog::warn("Unknown request type {}", request.empty() ? -1 : static_cast<uint8_t>(request[0]));
  return std::nullopt;
}

bool BackgroundService::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_requested_;
}

std::string BackgroundService::Start(const std::string& host_token, bool auto_start) {
  auto host_id = HostIdFromToken(host_token);
  if (!host_id) {
    spdlog::warn("Start refused: the host token names no host");
    return StartResponse(2).Write();
  }
  // Source calls are serialised by their own lock; the callbacks take only
  // the state lock, so stopping the source cannot wait on them in a cycle.
  std::lock_guard source_lock(source_mutex_);
  source_->Stop();
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    host_id_ = *host_id;
    state_ = State::kRunning;
    stop_requested_ = false;
  }
  spdlog::info("Hosting as {} (auto-start {})", *host_id, auto_start);
  source_->Start(
      *host_id, host_token,
      [this, generation] {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || state_ == State::kStopped) return;
        state_ = State::kSubscribed;
        spdlog::info("Waiting for sessions");
      },
      [this, generation](const std::string& payload) { OnNotice(generation, payload); });
  return StartResponse(1).Write();
}

std::string BackgroundService::Stop() {
  std::lock_guard source_lock(source_mutex_);
  source_->Stop();
  std::lock_guard lock(mutex_);
  ++generation_;
  state_ = State::kStopped;
  host_id_.clear();
  stop_requested_ = true;
  spdlog::info("Hosting stopped");
  return StopResponse(1).Write();
}

std::string BackgroundService::Status() {
  std::lock_guard lock(mutex_);
  return StatusResponse(1, static_cast<uint8_t>(state_), host_id_).Write();
}

void BackgroundService::OnNotice(uint64_t generation, const std::string& payload) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || state_ == State::kStopped) return;
  }
  std::string error;
  auto notice = ParseSessionNotice(payload, &error);
  if (!notice) {
    spdlog::warn("Session notice refused: {}", error);
    return;
  }
  const std::string& session_id = notice->items[0];
  spdlog::info("Session {} requested", session_id);
  // A notice can arrive more than once (the broker delivers at least once,
  // and the backend may repeat it): one session id starts one program.
  std::lock_guard sessions_lock(sessions_mutex_);
  size_t running = 0;
  for (const auto& [id, is_running] : sessions_) {
    if (id == session_id) {
      spdlog::warn("Session {} already started; notice dropped", session_id);
      return;
    }
    if (is_running && is_running()) ++running;
  }
  if (running >= kMaxConcurrentSessions) {
    spdlog::warn("Session {} dropped: {} host sessions already run", session_id, running);
    return;
  }
  SessionRunning started = starter_(notice->items);
  if (!started) {
    spdlog::error("Session {} could not be started", session_id);
    return;
  }
  sessions_.emplace_back(session_id, std::move(started));
  if (sessions_.size() > kRememberedSessionIds) sessions_.pop_front();
}

}  // namespace background_service
