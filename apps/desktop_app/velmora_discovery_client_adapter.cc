// The background-service client of the build behind the native channel's
// interface.
#include <atomic>
#include <memory>
#include <thread>

#include "apps/desktop_app/discovery_client.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"

namespace desktop_app {

namespace {

// A viewer is reaped as soon as it ends, so that none lingers as a zombie
// while the app runs (or after it has gone): a waiter thread of its own owns
// the process from the start and marks the end once it has reaped it.
class LaunchedViewer : public ViewerProcess {
 public:
  explicit LaunchedViewer(std::unique_ptr<process_launcher::ProcessPosix> process)
      : pid_(process->pid()), ended_(std::make_shared<std::atomic<bool>>(false)) {
    std::thread([process = std::shared_ptr<process_launcher::ProcessPosix>(std::move(process)), ended = ended_] {
      process->WaitForExit();
      *ended = true;
    }).detach();
  }
  bool IsRunning() const override { return !*ended_; }
  int Pid() const override { return pid_; }

 private:
  const int pid_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

}  // namespace

std::unique_ptr<ViewerProcess> FollowLaunchedViewer(std::unique_ptr<process_launcher::ProcessInterface> process) {
  auto* posix = dynamic_cast<process_launcher::ProcessPosix*>(process.get());
  if (!posix || !posix->IsValid()) return nullptr;
  process.release();
  return std::make_unique<LaunchedViewer>(std::unique_ptr<process_launcher::ProcessPosix>(posix));
}

namespace {

class VelmoraDiscoveryClientAdapter : public DiscoveryClient {
 public:
  bool StartDiscovery(const std::string& host_token, bool auto_start,
                      CodeCompletion completion) override {
    return client_.startDiscovery(host_token, auto_start, [completion](discovery::ResponseCode code) {
      completion(static_cast<int>(code));
    });
  }
  bool StopDiscovery(CodeCompletion completion) override {
    return client_.stopDiscovery(
        [completion](discovery::ResponseCode code) { completion(static_cast<int>(code)); });
  }
  bool GetDiscoveryStatus(StatusCompletion completion) override {
    return client_.getDiscoveryStatus([completion](discovery::ResponseCode code,
                                                   discovery::StatusState state,
                                                   const std::string& host_id) {
      completion(static_cast<int>(code), static_cast<int>(state), host_id);
    });
  }
  std::unique_ptr<ViewerProcess> StartSession(const std::string& session_id,
                                              const std::string& session_token,
                                              const std::string& app_id) override {
    return FollowLaunchedViewer(client_.launchSession(session_id, session_token, app_id));
  }

 private:
  discovery::VelmoraDiscoveryClient client_;
};

}  // namespace

std::shared_ptr<DiscoveryClient> CreateDiscoveryClient() {
  return std::make_shared<VelmoraDiscoveryClientAdapter>();
}

}  // namespace desktop_app
