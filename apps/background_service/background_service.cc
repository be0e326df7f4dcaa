#include "apps/background_service/background_service.h"

#include <signal.h>

#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

#include "apps/background_service/session_notice.h"
#include "sdks/discovery/osx/discovery_messages.h"

namespace background_service {

using namespace discovery;

BackgroundService::BackgroundService(std::unique_ptr<SessionSource> source, SessionStarter starter,
                                     HostTokenStore::Opener open_token_storage)
    : source_(std::move(source)),
      starter_(std::move(starter)),
      tokens_(std::make_unique<HostTokenStore>(std::move(open_token_storage))) {}

BackgroundService::~BackgroundService() {
  tokens_->Finish();  // the queued keeping and deleting
  source_->Stop();
  // The service ends (a stop request, or SIGTERM at logout or when it is
  // unregistered): nobody is watched through it any more.
  EndSessions();
}

void BackgroundService::ResumeHosting() {
  tokens_->Read([this](std::optional<std::string> host_token) {
    if (host_token) Resume(*host_token);
  });
}

void BackgroundService::Resume(const std::string& host_token) {
  auto host_id = HostIdFromToken(host_token);
  if (!host_id) {
    spdlog::warn("The stored host token names no host: it is deleted, and hosting does not resume");
    tokens_->Forget();
    return;
  }
  std::lock_guard source_lock(source_mutex_);
  {
    std::lock_guard lock(mutex_);
    // A request answered since the start decides; the store has its change
    // queued behind this read.
    if (generation_ != 0) return;
  }
  spdlog::info("Auto-start: hosting resumes as {} with the stored host token", *host_id);
  StartSource(*host_id, host_token);
}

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
  // The token store's changes are queued under it too, in request order.
  std::lock_guard source_lock(source_mutex_);
  spdlog::info("Hosting as {} (auto-start {})", *host_id, auto_start);
  // Kept only for auto-start; otherwise a token kept before is deleted.
  if (auto_start) {
    tokens_->Keep(host_token);
  } else {
    tokens_->Forget();
  }
  StartSource(*host_id, host_token);
  return StartResponse(1).Write();
}

void BackgroundService::StartSource(const std::string& host_id, const std::string& host_token) {
  source_->Stop();
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    host_id_ = host_id;
    state_ = State::kRunning;
    stop_requested_ = false;
  }
  source_->Start(
      host_id, host_token,
      [this, generation] {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || state_ == State::kStopped) return;
        state_ = State::kSubscribed;
        spdlog::info("Waiting for sessions");
      },
      [this, generation](const std::string& payload) { OnNotice(generation, payload); });
}

std::string BackgroundService::Stop() {
  std::lock_guard source_lock(source_mutex_);
  tokens_->Forget();  // a stopped hosting never resumes
  source_->Stop();
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    state_ = State::kStopped;
    host_id_.clear();
  }
  // No notice starts a session any more; a user who stops hosting must not
  // be watched by one that runs on. The answer waits for them.
  EndSessions();
  std::lock_guard lock(mutex_);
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
    if (is_running && is_running.running()) ++running;
  }
  if (running >= kMaxConcurrentSessions) {
    spdlog::warn("Session {} dropped: {} host sessions already run", session_id, running);
    return;
  }
  HostSession started = starter_(notice->items);
  if (!started) {
    spdlog::error("Session {} could not be started", session_id);
    return;
  }
  sessions_.emplace_back(session_id, std::move(started));
  // The oldest ended session is forgotten; a running one never is, so that
  // stopping hosting still reaches it. At most kMaxConcurrentSessions run,
  // so there is always an ended one to forget.
  if (sessions_.size() > kRememberedSessionIds) {
    auto ended = std::find_if(sessions_.begin(), sessions_.end(),
                              [](const auto& entry) { return !entry.second || !entry.second.running(); });
    if (ended != sessions_.end()) sessions_.erase(ended);
  }
}

void BackgroundService::EndSessions() {
  std::lock_guard sessions_lock(sessions_mutex_);
  auto still_running = [&] {
    std::vector<std::pair<std::string, HostSession*>> out;
    for (auto& [id, session] : sessions_) {
      if (session && session.running()) out.emplace_back(id, &session);
    }
    return out;
  };
  auto wait_ended = [&](std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!still_running().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  auto running = still_running();
  if (running.empty()) return;
  for (auto& [id, session] : running) {
    spdlog::info("Ending host session {}", id);
    if (session->signal) session->signal(SIGTERM);
  }
  wait_ended(kSessionEndGrace);
  for (auto& [id, session] : still_running()) {
    spdlog::warn("Host session {} did not end: killed", id);
    if (session->signal) session->signal(SIGKILL);
  }
  wait_ended(kSessionEndGrace);
  for (auto& [id, session] : still_running()) spdlog::error("Host session {} could not be ended", id);
}

}  // namespace background_service
