// What the native channel needs of the background-service client: start,
// stop and query hosting through the background service, and start viewer
// sessions. Completions may run on the client's own queue or, when the
// client answers without asking the service, on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "process_launcher/osx/process_posix.h"

namespace desktop_app {

// A viewer session program the client started: whether it still runs, and
// its process id, by which its window is found.
class ViewerProcess {
 public:
  virtual ~ViewerProcess() = default;
  virtual bool IsRunning() const = 0;
  virtual int Pid() const = 0;
};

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
  // Starts the viewer of a session; its process, or null when none was
  // started or it cannot be followed.
  virtual std::unique_ptr<ViewerProcess> StartSession(const std::string& session_id,
                                                      const std::string& session_token,
                                                      const std::string& app_id) = 0;
};

// Follows a viewer the launcher started (null for none). Part of the builds
// that have the background-service client.
std::unique_ptr<ViewerProcess> FollowLaunchedViewer(std::unique_ptr<process_launcher::ProcessInterface> process);

// The client this build has: the background-service client when it is part
// of the build, else one that answers failure to everything.
std::shared_ptr<DiscoveryClient> CreateDiscoveryClient();

}  // namespace desktop_app
