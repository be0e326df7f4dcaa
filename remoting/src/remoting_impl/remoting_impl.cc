#include "remoting/src/remoting_impl/remoting_impl.h"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

namespace remoting {
namespace {

constexpr char kLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] [%s] %v";
constexpr char kDefaultMemberName[] = "Workspace Member";

using PeerConnectionState = webrtc::PeerConnectionInterface::PeerConnectionState;

}  // namespace

RemotingImpl::RemotingImpl(bool is_host, std::string local_storage_root,
                           std::shared_ptr<RemotingParts> parts)
    : is_host_(is_host),
      local_storage_root_(std::move(local_storage_root)),
      task_safety_(webrtc::PendingTaskSafetyFlag::CreateDetached()) {
  if (!parts) parts = std::make_shared<RemotingParts>();
  // Both roles: signaling (observer set by Connect) and the argument reader.
  signaling_channel_ = parts->CreateSignalingChannel(is_host_);
  args_reader_ = parts->CreateArgsReader();
  spdlog::set_pattern(kLogPattern, spdlog::pattern_time_type::local);
}

RemotingImpl::~RemotingImpl() {
  spdlog::info("Destroying remoting");
  // The broker client's threads call into the parts below; stop them first.
  StopSignalingCallbacks();
  CancelTimeout();
  if (signaling_thread_) {
    signaling_thread_->BlockingCall([this] { ReleaseWebRtcObjects(); });
  } else {
    // Without a signaling thread nothing was ever posted or connected; only
    // the log sink may be registered.
    if (rtc_log_sink_registered_) rtc::LogMessage::RemoveLogToStream(&rtc_log_sink_);
    rtc_log_sink_registered_ = false;
  }
  running_ = false;
  if (signaling_thread_) signaling_thread_->Stop();
  spdlog::info("Remoting destroyed");
}

void RemotingImpl::ReleaseWebRtcObjects() {
  task_safety_->SetNotAlive();
  if (rtc_log_sink_registered_) rtc::LogMessage::RemoveLogToStream(&rtc_log_sink_);
  rtc_log_sink_registered_ = false;
  remote_stream_ = nullptr;
  if (peer_connection_) {
    if (peer_connection_->signaling_state() !=
        webrtc::PeerConnectionInterface::SignalingState::kClosed) {
      peer_connection_->Close();
    }
    peer_connection_ = nullptr;
  }
  peer_connection_factory_ = nullptr;
}

void RemotingImpl::StopSignalingCallbacks() {
  {
    std::lock_guard<std::recursive_mutex> gate(signaling_gate_);
    signaling_open_ = false;
  }
  if (signaling_channel_) {
    signaling_channel_->SetObserver(nullptr);
    signaling_channel_->Disconnect();
  }
}

bool RemotingImpl::InitWindow(void* view) { return true; }

void RemotingImpl::TermWindow() {}

bool RemotingImpl::ConnectFromArgs(const std::string& broker_address) {
  if (!args_reader_) {
    spdlog::error("ArgsReader is not set");
    return false;
  }
  std::vector<std::string> args = args_reader_->ReadArgs();
  if (args.size() < 3) {
    spdlog::error("Args not specified");
    return false;
  }
  Connect(args[0], args[1], args[2], args.size() > 3 ? args[3] : std::string(), broker_address);
  return true;
}

void RemotingImpl::Connect(const std::string& session_id, const std::string& token,
                           const std::string& app_id, const std::string& launch_target,
                           const std::string& broker_address) {
  spdlog::info("Starting session: {}", session_id);
  app_id_ = app_id;
  launch_target_ = launch_target;

  token_decoder_.Decode(token);
  attended_ = token_decoder_.IsAttended();
  spdlog::info("Is Attended: {}", attended_);
  member_name_ = token_decoder_.GetMemberName();
  if (member_name_.empty()) member_name_ = kDefaultMemberName;

  if (signaling_channel_) signaling_channel_->SetObserver(this);

  rtc::LogMessage::AddLogToStream(&rtc_log_sink_, rtc::LS_ERROR);
  rtc_log_sink_registered_ = true;

  if (!signaling_channel_) {
    spdlog::error("Signaling server connect failed: {}", "no signaling channel");
    OnConnectionChange(PeerConnectionState::kFailed);
    return;
  }
  try {
    signaling_channel_->Connect(session_id, token, is_host_, broker_address);
  } catch (const std::exception& e) {
    spdlog::error("Signaling server connect failed: {}", e.what());
    OnConnectionChange(PeerConnectionState::kFailed);
  }
}

bool RemotingImpl::HandleWindowMessage(const WindowMessage& message) { return false; }

void RemotingImpl::HandleDeviceChanged(int device_index, bool connected) {}

void RemotingImpl::Draw() {}

void RemotingImpl::SetDestroyRequestedCallback(std::function<void()> callback) {
  destroy_callback_ = std::move(callback);
}

bool RemotingImpl::DestroyRequested() { return destroy_requested_; }

void RemotingImpl::RunDestroyCallback() {
  if (destroy_callback_) destroy_callback_();
}

void RemotingImpl::OnSignalingConnect() {
  std::lock_guard<std::recursive_mutex> gate(signaling_gate_);
  if (!signaling_open_) return;
  StartTimeout();
}

void RemotingImpl::OnSignalingConnectFailed() {
  std::lock_guard<std::recursive_mutex> gate(signaling_gate_);
  if (!signaling_open_) return;
  spdlog::error("Signaling channel connect failed");
  OnConnectionChange(PeerConnectionState::kFailed);
}

void RemotingImpl::OnSignalingMessage(const std::string& payload) {
  std::lock_guard<std::recursive_mutex> gate(signaling_gate_);
  if (!signaling_open_) return;
  remoting_proto::SignalingMessage message;
  if (!message.ParseFromString(payload)) {
    spdlog::info("Signaling message parsing failed");
    return;
  }
}

void RemotingImpl::OnUserConfigChanged(const UserConfig& config) { user_config_ = config; }

void RemotingImpl::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) {
  spdlog::info("Signaling changed: {}", SignalingStateName(static_cast<int>(state)));
}

void RemotingImpl::OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) {
  remote_stream_ = std::move(stream);
}

void RemotingImpl::OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) {}

void RemotingImpl::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  spdlog::info("OnDataChannel");
}

void RemotingImpl::OnConnectionChange(PeerConnectionState state) {
  spdlog::info("Connection state changed: {}", ConnectionStateName(static_cast<int>(state)));
  switch (state) {
    case PeerConnectionState::kConnected:
      if (signaling_channel_) signaling_channel_->Disconnect();
      CancelTimeout();
      break;
    case PeerConnectionState::kDisconnected:
      if (destroy_requested_) RunDestroyCallback();
      break;
    case PeerConnectionState::kFailed:
      if (signaling_channel_) signaling_channel_->Disconnect();
      if (is_host_ || destroy_requested_) {
        destroy_requested_ = true;
        RunDestroyCallback();
      }
      break;
    case PeerConnectionState::kClosed:
      if (is_host_ || destroy_requested_) RunDestroyCallback();
      break;
    default:
      break;
  }
}

void RemotingImpl::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  spdlog::info("ICE gathering changed: {}", IceGatheringStateName(static_cast<int>(state)));
}

void RemotingImpl::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {}

void RemotingImpl::StartTimeout() {
  std::lock_guard<std::mutex> lock(timeout_lock_);
  if (timeout_thread_.joinable() || timeout_cancelled_) return;
  const auto timeout = attended_ ? kAttendedTimeout : kUnattendedTimeout;
  timeout_thread_ = std::thread([this, timeout] {
    std::unique_lock<std::mutex> lock(timeout_lock_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!timeout_condition_.wait_until(lock, deadline, [this] { return timeout_cancelled_; })) {
      spdlog::info("Connection timed out");
      OnConnectionChange(PeerConnectionState::kFailed);
    }
  });
}

void RemotingImpl::CancelTimeout() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(timeout_lock_);
    timeout_cancelled_ = true;
    thread = std::move(timeout_thread_);
  }
  timeout_condition_.notify_all();
  // Never reached from the time-out thread: its failed report does not cancel.
  if (thread.joinable()) thread.join();
}

const char* RemotingImpl::ConnectionStateName(int state) {
  static const char* const kNames[] = {"new", "connecting", "connected",
                                       "disconnected", "failed", "closed"};
  return state >= 0 && state < 6 ? kNames[state] : "";
}

const char* RemotingImpl::SignalingStateName(int state) {
  static const char* const kNames[] = {"stable", "have-local-offer", "have-local-pranswer",
                                       "have-remote-offer", "have-remote-pranswer", "closed"};
  return state >= 0 && state < 6 ? kNames[state] : "";
}

const char* RemotingImpl::IceGatheringStateName(int state) {
  static const char* const kNames[] = {"new", "gathering", "complete"};
  return state >= 0 && state < 3 ? kNames[state] : "";
}

}  // namespace remoting
