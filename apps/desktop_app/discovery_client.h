// What the native channel needs of the background-service client: start,
// stop and query hosting through the background service, and start viewer
// sessions. Completions may run on the client's own queue or, when the
// client answers without asking the service, on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace desktop_app {

class DiscoveryClient {
 public:
  // Codes as the background service reports them: 0 failure, 1 success,
  // 2 unauthorized; states 0 stopped, 1 running, 2 subscribed.
  using CodeCompletion = std::function<void(int code)>;
  using StatusCompletion = std::function<void(int code, int state, const std::string& host_id)>;

  virtual ~DiscoveryClient() = default;
  // Interface thread. Each completion is called once.
  virtual bool StartDiscovery(const std::string& host_token, bool auto_start,
                              CodeCompletion completion) = 0;
  virtual bool StopDiscovery(CodeCompletion completion) = 0;
  virtual bool GetDiscoveryStatus(StatusCompletion completion) = 0;
  virtual bool StartSession(const std::string& session_id, const std::string& session_token,
                            const std::string& app_id) = 0;
};

// The client this build has: the background-service client when it is part
// of the build, else one that answers failure to everything.
std::shared_ptr<DiscoveryClient> CreateDiscoveryClient();

}  // namespace desktop_app
