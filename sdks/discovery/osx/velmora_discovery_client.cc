/*
 * Turns calls to start, stop and query hosting into request bytes for the background service and
 * hands the decoded answers back through completions. A start registers the agent before its
 * request goes out, a stop unregisters it first, and a status request goes straight to
 * sendMessage. That method builds or reuses the connection under conn_mutex_ and passes a failed
 * exchange on as an empty reply, which the handler of each request turns into kFailure. Handlers
 * on the queue mark a broken connection in Shared, and the next request replaces it. Launching a
 * session uses no connection.
 */
#include "sdks/discovery/osx/velmora_discovery_client.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/user_service_systemd/user_service.h"
#include "platform/local_ipc/local_ipc.h"
#include "process_launcher/osx/process_launcher_osx.h"
#include "sdks/discovery/osx/discovery_messages.h"

namespace discovery {

using velmora::user_service::AppService;
using velmora::user_service::Status;
namespace local_ipc = velmora::local_ipc;

// Event and reply handlers hold this by shared_ptr, so its flags stay valid however long a handler
// is kept.
struct VelmoraDiscoveryClient::Shared {
  std::atomic<bool> recreate_connection{true};
  // Set while a stop request is out or answered: the service ends after
  // it, so its connection closing then is the normal end, not a fault.
  std::atomic<bool> stop_requested{false};
  // Set once in the constructor, before a connection exists, so queue threads can read it without
  // a lock.
  Executor reply_executor;

  // Without an executor the completion runs inline on the client's queue, where the destructor
  // waits for it. The early exits of start and stop call their completion directly and do not come
  // through here.
  void Deliver(std::function<void()> completion) {
    if (reply_executor) {
      reply_executor(std::move(completion));
    } else {
      completion();
    }
  }
};

VelmoraDiscoveryClient::VelmoraDiscoveryClient() : VelmoraDiscoveryClient(Options{}) {}

// No connection is opened here; the first request does that, so a client can be built while the
// service is down.
VelmoraDiscoveryClient::VelmoraDiscoveryClient(Options options)
    : options_(std::move(options)),
      _queue(local_ipc::DispatchQueue::CreateConcurrent(kClientQueueLabel)),
      shared_(std::make_shared<Shared>()) {
  shared_->reply_executor = options_.reply_executor;
}

// The queue is moved out under the lock but released after it: handlers still queued may take
// conn_mutex_ in sendMessage or startServiceOnDemand, and joining them with the lock held would
// deadlock. Once closed_ is set they get no new connection.
VelmoraDiscoveryClient::~VelmoraDiscoveryClient() {
  std::shared_ptr<local_ipc::DispatchQueue> queue;
  {
    std::lock_guard lock(conn_mutex_);
    closed_ = true;
    if (_conn) _conn->Cancel();
    _conn.reset();
    queue = std::move(_queue);
  }
  queue.reset();  // runs what is queued, then joins
}

// Makes a fresh handle on each call, so the caller's thread and the queue do not share one.
std::unique_ptr<AppService> VelmoraDiscoveryClient::service() {
  return options_.service_factory ? options_.service_factory(kServicePlistName)
                                  : AppService::AgentService(kServicePlistName);
}

bool VelmoraDiscoveryClient::startDiscovery(const std::string& host_token, bool auto_start,
                                            ResponseCompletion completion) {
  spdlog::info("Starting discovery");
  auto agent = service();
  if (agent->status() == Status::kEnabled) {
    spdlog::info("Service already registered");
  } else {
    std::string error;
    if (!agent->Register(&error)) {
      spdlog::error("Failed to register service: {}", error);
      // Runs before this method returns, on the caller's thread: a caller must not hold a plain
      // mutex that its completion also takes.
      completion(ResponseCode::kFailure);
      return false;
    }
    spdlog::info("Service registered");
  }
  // True means only that registration is in order; whether hosting started is told by the
  // completion.
  sendStartMessage(host_token, auto_start, std::move(completion));
  return true;
}

bool VelmoraDiscoveryClient::stopDiscovery(ResponseCompletion completion) {
  spdlog::info("Stopping discovery");
  auto agent = service();
  if (agent->status() != Status::kEnabled) {
    spdlog::info("Service already unregistered");
    completion(ResponseCode::kSuccess);
    return true;
  }
  std::string error;
  // Unregistering comes before the request so that, when the service ends, each client's event
  // handler finds the agent off. It also keeps the retry in sendMessage from starting a service
  // merely to stop it.
  if (!agent->Unregister(&error)) {
    spdlog::error("Failed to unregister LaunchAgent: {}", error);
    completion(ResponseCode::kFailure);
    return false;
  }
  spdlog::info("Service unregistered");
  sendStopMessage(std::move(completion));
  return true;
}

bool VelmoraDiscoveryClient::getDiscoveryStatus(StatusCompletion completion) {
  auto shared = shared_;
  // The agent is not checked first: with hosting off and no service running, the request fails and
  // the caller gets kFailure with kStopped.
  sendMessage(StatusRequest().Write(), [shared, completion](const std::string& reply) {
    auto response = DiscoveryMessage::Read<StatusResponse>(reply);
    if (!response) {
      shared->Deliver([completion] { completion(ResponseCode::kFailure, StatusState::kStopped, std::string()); });
      return;
    }
    const ResponseCode code = convertResponseCode(response->code);
    const StatusState state = convertStatusState(response->state);
    std::string host_id = HostIdFromBytes(response->host_id);
    // Captured by value, since an executor may run this after `response` is gone.
    shared->Deliver([completion, code, state, host_id] { completion(code, state, host_id); });
  });
  return true;
}

bool VelmoraDiscoveryClient::startSession(const std::string& session_id, const std::string& session_token,
                                          const std::string& app_id) {
  // The handle is dropped at once: the viewer runs on unobserved.
  launchSession(session_id, session_token, app_id);
  return true;
}

std::unique_ptr<process_launcher::ProcessInterface> VelmoraDiscoveryClient::launchSession(
    const std::string& session_id, const std::string& session_token, const std::string& app_id) {
  process_launcher::ProcessLauncherOSX launcher;
  std::string error;
  // The token goes in by standard input rather than as an argument, because other processes can
  // list a command line.
  return launcher.LaunchProcessFromCurrentModulePath("velmora_session", {"--client"},
                                                     {session_id, session_token, app_id}, error);
}

// Values outside the enum, such as 0 or 7, become kFailure instead of being cast into it.
ResponseCode VelmoraDiscoveryClient::convertResponseCode(uint8_t code) {
  switch (code) {
    case 1: return ResponseCode::kSuccess;
    case 2: return ResponseCode::kUnauthorized;
    default: return ResponseCode::kFailure;
  }
}

StatusState VelmoraDiscoveryClient::convertStatusState(uint8_t state) {
  switch (state) {
    case 1: return StatusState::kRunning;
    case 2: return StatusState::kSubscribed;
    default: return StatusState::kStopped;
  }
}

// The caller must hold conn_mutex_. A connection is replaced only here, when the next request
// needs one, not at the moment it fails.
void VelmoraDiscoveryClient::ensureConnection() {
  if (_conn && !shared_->recreate_connection) return;
  local_ipc::ConnectionOptions connection_options;
  connection_options.reply_timeout = options_.reply_timeout;
  connection_options.runtime_dir = options_.runtime_dir;
  if (_conn) _conn->Cancel();
  _conn = local_ipc::Connection::CreateMachService(kServiceMachName, _queue, connection_options);
  // The flag is untouched and _conn is null, so the next request tries again.
  if (!_conn) return;
  // Cleared before the handler is set and the connection resumed, so that a failure reported right
  // away is not overwritten.
  shared_->recreate_connection = false;
  auto shared = shared_;
  // Hosting turned off (by this client's stop or by another's: the app and
  // any other client of the service alike) unregisters the agent before
  // the service is told to end.
  auto hosting_registered = [factory = options_.service_factory] {
    // Asks the registry at the time of the event, through a copied factory, so the handler does
    // not need `this`.
    auto agent = factory ? factory(kServicePlistName) : AppService::AgentService(kServicePlistName);
    return agent->status() == Status::kEnabled;
  };
  _conn->SetEventHandler([shared, hosting_registered](const local_ipc::Object& event) {
    if (!event.IsError()) return;
    switch (*event.error()) {
      case local_ipc::Error::kConnectionInvalid:
        break;
      case local_ipc::Error::kConnectionInterrupted:
        // The exchange uses the flag up: one stop excuses one interruption. Any later one is
        // judged by the registry alone.
        if (shared->stop_requested.exchange(false) || !hosting_registered()) {
          spdlog::info("The background service ended after its stop");
        } else {
          spdlog::error("XPC_ERROR_CONNECTION_INTERRUPTED");
        }
        break;
      case local_ipc::Error::kTerminationImminent:
        spdlog::error("XPC_ERROR_TERMINATION_IMMINENT");
        break;
      default:
        spdlog::error("XPC_ERROR_UNKNOWN");
        break;
    }
    // Reached for each kind of error, including the invalid connection that is not logged.
    shared->recreate_connection = true;
  });
  _conn->Resume();
}

void VelmoraDiscoveryClient::sendStartMessage(const std::string& host_token, bool auto_start,
                                              ResponseCompletion completion) {
  auto shared = shared_;
  // A flag left from an earlier stop would make a crash during the new hosting look like a normal
  // end.
  shared->stop_requested = false;
  sendMessage(StartRequest(host_token, auto_start).Write(), [shared, completion](const std::string& reply) {
    auto response = DiscoveryMessage::Read<StartResponse>(reply);
    ResponseCode code = ResponseCode::kFailure;
    if (response) {
      code = convertResponseCode(response->code);
    } else {
      spdlog::error("Start response parse failed");
    }
    shared->Deliver([completion, code] { completion(code); });
  });
}

void VelmoraDiscoveryClient::sendStopMessage(ResponseCompletion completion) {
  auto shared = shared_;
  const std::string dir = options_.runtime_dir.empty() ? local_ipc::RuntimeDirectory() : options_.runtime_dir;
  // Stays empty when no runtime folder is known; the wait for the service's exit is then skipped.
  const std::string socket = dir.empty() ? std::string() : dir + "/" + kServiceMachName;
  // Raised before sending, because the service may exit before the reply handler has run.
  shared->stop_requested = true;
  sendMessage(StopRequest().Write(), [shared, completion, socket](const std::string& reply) {
    auto response = DiscoveryMessage::Read<StopResponse>(reply);
    ResponseCode code = ResponseCode::kFailure;
    if (response) {
      code = convertResponseCode(response->code);
    } else {
      spdlog::error("Stop response parse failed");
    }
    // A service that refused the stop runs on: its going away later is news.
    if (code != ResponseCode::kSuccess) shared->stop_requested = false;
    // The service exits after answering a stop: the stop completes once it
    // has gone, so that hosting started right after it (another computer)
    // starts a fresh service instead of reaching the one that is ending.
    if (code == ResponseCode::kSuccess && !socket.empty()) {
      // Polls every 20 ms for at most 3 seconds, on the steady clock so that a change of the
      // system time has no effect. If the socket file is still there at the end, the stop
      // completes with kSuccess all the same. Destroying the client meanwhile waits for this loop.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (access(socket.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    shared->Deliver([completion, code] { completion(code); });
  });
}

void VelmoraDiscoveryClient::sendMessage(const std::string& bytes,
                                         std::function<void(const std::string& reply)> completion,
                                         bool may_start_service) {
  // Copied under the lock and used after it, so neither sending nor a completion runs with
  // conn_mutex_ held.
  std::shared_ptr<local_ipc::Connection> conn;
  std::shared_ptr<local_ipc::DispatchQueue> queue;
  {
    std::lock_guard lock(conn_mutex_);
    if (!closed_) {
      ensureConnection();
      conn = _conn;
      queue = _queue;
    }
  }
  // Covers a closed client and a connection that could not be created. The completion then runs on
  // the calling thread, and its empty string reads as an unreadable reply.
  if (!conn) {
    spdlog::error("Connection not set");
    completion(std::string());
    return;
  }
  local_ipc::Dictionary request;
  request.SetData("request", bytes);
  auto shared = shared_;
  // The reply runs on the client's queue, which the destructor drains
  // before the client goes: `this` is still there when it runs.
  conn->SendMessageWithReply(
      request, queue, [this, shared, bytes, completion, may_start_service](const local_ipc::Object& reply) {
        // Set before the retry below, whose ensureConnection would otherwise return the same dead
        // connection.
        if (reply.error() == local_ipc::Error::kConnectionInvalid) shared->recreate_connection = true;
        const std::string* data = reply.dictionary() ? reply.dictionary()->GetData("response") : nullptr;
        // Unreachable, or gone with the request (a request sent just as the
        // service died fails this way): start it and send once more.
        const bool service_gone = reply.error() == local_ipc::Error::kConnectionInvalid ||
                                  reply.error() == local_ipc::Error::kConnectionInterrupted;
        // The start comes last in the condition because it has effects. A reply that merely lacks
        // "response" is not retried.
        if (!data && may_start_service && service_gone && startServiceOnDemand()) {
          // Passing false limits a request to two sends.
          sendMessage(bytes, completion, false);
          return;
        }
        completion(data ? *data : std::string());
      });
}

bool VelmoraDiscoveryClient::startServiceOnDemand() {
  {
    std::lock_guard lock(conn_mutex_);
    if (closed_) return false;
  }
  // One start at a time; requests failing meanwhile are not retried.
  if (starting_service_.exchange(true)) return false;
  // Created only after the flag was won, so a caller that lost the exchange does not clear the
  // winner's flag; from here each return path clears it.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{starting_service_};
  auto agent = service();
  // Not enabled means hosting was turned off, and a status request must not bring the service
  // back.
  if (agent->status() != Status::kEnabled) return false;
  spdlog::warn("Service not reachable; starting it");
  std::string error;
  if (!agent->Register(&error)) {
    spdlog::error("Failed to start service: {}", error);
    return false;
  }
  return true;
}

}  // namespace discovery
