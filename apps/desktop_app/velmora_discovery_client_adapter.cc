// The background-service client of the build behind the native channel's
// interface.
#include "apps/desktop_app/discovery_client.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"

namespace desktop_app {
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
  bool StartSession(const std::string& session_id, const std::string& session_token,
                    const std::string& app_id) override {
    return client_.startSession(session_id, session_token, app_id);
  }

 private:
  discovery::VelmoraDiscoveryClient client_;
};

}  // namespace

std::shared_ptr<DiscoveryClient> CreateDiscoveryClient() {
  return std::make_shared<VelmoraDiscoveryClientAdapter>();
}

}  // namespace desktop_app
