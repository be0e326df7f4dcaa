// Used while the build has no background-service client: hosting requests
// fail and no session program is started.
#include <spdlog/spdlog.h>

#include "apps/desktop_app/discovery_client.h"

namespace desktop_app {
namespace {

// Keeps no state and starts no thread: completions run on the caller's thread before the method
// returns.
class UnavailableDiscoveryClient : public DiscoveryClient {
 public:
  bool StartDiscovery(const std::string&, bool, CodeCompletion completion) override {
    spdlog::error("Background-service client not available");
    // Needed besides the false below, since the channel handler answers from the completion and
    // ignores the returned value.
    completion(0);
    return false;
  }
  bool StopDiscovery(CodeCompletion completion) override {
    spdlog::error("Background-service client not available");
    completion(0);
    return false;
  }
  bool GetDiscoveryStatus(StatusCompletion completion) override {
    completion(0, 0, std::string());
    // The query itself is answered, with zeros and an empty host id, hence true and no log entry.
    return true;
  }
  std::unique_ptr<ViewerProcess> StartSession(const std::string&, const std::string&,
                                              const std::string&) override {
    spdlog::error("Background-service client not available: no session started");
    // On null the handler remembers no viewer for the session.
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<DiscoveryClient> CreateDiscoveryClient() {
  return std::make_shared<UnavailableDiscoveryClient>();
}

}  // namespace desktop_app
