// The desktop app's client of the background service: registers and
// unregisters the service as a per-user agent, sends it start, stop and
// status requests, and starts viewer sessions of the session program.
//
// Threads: every operation is called on one caller thread (the desktop app's
// main thread). Registration and unregistration run synchronously on that
// thread, and so do the completions of the early exits (registration or
// unregistration failed, service already unregistered). Replies from the
// service arrive on the concurrent queue "com.velmora.service.client.queue";
// their completions run there, or through Options::reply_executor when one is
// given (the desktop app passes one that posts to its main thread). Two
// requests in flight may complete in either order. Every completion is called
// exactly once.
//
// Ownership: one client lives for the life of the desktop app. Destroying it
// fails the requests still in flight (their completions receive failure) and
// waits for completions already running on the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "process_launcher/osx/process_posix.h"

namespace velmora::local_ipc {
class Connection;
class DispatchQueue;
}  // namespace velmora::local_ipc
namespace velmora::user_service {
class AppService;
}  // namespace velmora::user_service

namespace discovery {

// Outcome of an operation. The service's other values read as kFailure.
enum class ResponseCode : int { kFailure = 0, kSuccess = 1, kUnauthorized = 2 };

// The service's hosting state; running and subscribed both mean hosting.
enum class StatusState : int { kStopped = 0, kRunning = 1, kSubscribed = 2 };

inline constexpr char kServicePlistName[] = "com.velmora.service.plist";
inline constexpr char kServiceMachName[] = "com.velmora.service.xpc";
inline constexpr char kClientQueueLabel[] = "com.velmora.service.client.queue";

class VelmoraDiscoveryClient {
 public:
  using ResponseCompletion = std::function<void(ResponseCode)>;
  // Code, state and the id of the workspace computer this computer hosts as.
  using StatusCompletion = std::function<void(ResponseCode, StatusState, const std::string& host_id)>;
  using Executor = std::function<void(std::function<void()>)>;
  using ServiceFactory =
      std::function<std::unique_ptr<velmora::user_service::AppService>(const std::string& plist_name)>;

  struct Options {
    // Where reply completions run; on the client's queue when empty.
    Executor reply_executor;
    // The agent registry; the system's when empty.
    ServiceFactory service_factory;
    // Longest wait for a reply before the request fails.
    std::chrono::milliseconds reply_timeout{10000};
    // Folder of the service's socket; the user's runtime folder when empty.
    std::string runtime_dir;
  };

  VelmoraDiscoveryClient();
  explicit VelmoraDiscoveryClient(Options options);
  ~VelmoraDiscoveryClient();
  VelmoraDiscoveryClient(const VelmoraDiscoveryClient&) = delete;
  VelmoraDiscoveryClient& operator=(const VelmoraDiscoveryClient&) = delete;

  // Registers the agent when it is not enabled, then asks it to start hosting
  // with `host_token` (never logged). Returns false, after completing with
  // kFailure, when registration failed; no request is sent then.
  bool startDiscovery(const std::string& host_token, bool auto_start, ResponseCompletion completion);

  // Unregisters the agent, then asks it to stop hosting. When the agent is
  // not enabled completes with kSuccess at once and sends nothing. Returns
  // false, after completing with kFailure, when unregistration failed.
  bool stopDiscovery(ResponseCompletion completion);

  // Asks for the hosting state. An unreadable reply completes with kFailure,
  // kStopped and an empty id. Always returns true.
  bool getDiscoveryStatus(StatusCompletion completion);

  // Starts "velmora_session" from the main executable's folder as a viewer:
  // the argument "--client", the three values on its standard input. The
  // child runs on unobserved. Always returns true; failures are only logged.
  bool startSession(const std::string& session_id, const std::string& session_token, const std::string& app_id);
  // The same launch, handing back the viewer's handle (null when it could
  // not be started), so that the caller can tell whether it still runs.
  std::unique_ptr<process_launcher::ProcessInterface> launchSession(const std::string& session_id,
                                                                    const std::string& session_token,
                                                                    const std::string& app_id);

  static ResponseCode convertResponseCode(uint8_t code);
  static StatusState convertStatusState(uint8_t state);

 private:
  struct Shared;

  std::unique_ptr<velmora::user_service::AppService> service();
  void ensureConnection();
  void sendStartMessage(const std::string& host_token, bool auto_start, ResponseCompletion completion);
  void sendStopMessage(ResponseCompletion completion);
  // Sends `bytes`; when the service cannot be reached and its agent is
  // enabled (it was killed or stopped outside the app), starts it as the
  // system's service manager would and sends once more.
  void sendMessage(const std::string& bytes, std::function<void(const std::string& reply)> completion,
                   bool may_start_service = true);
  // Client queue. Starts an enabled agent's service; true once it answers.
  bool startServiceOnDemand();

  Options options_;
  // Guards the two below and `closed_`: requests come from the caller's
  // thread and, for a retry, from the client's queue.
  std::mutex conn_mutex_;
  bool closed_ = false;
  std::atomic<bool> starting_service_{false};
  std::shared_ptr<velmora::local_ipc::DispatchQueue> _queue;
  std::shared_ptr<velmora::local_ipc::Connection> _conn;
  // Set on the queue when the connection has failed, read on the caller's
  // thread; shared with reply handlers that may outlive a request.
  std::shared_ptr<Shared> shared_;
};

}  // namespace discovery
