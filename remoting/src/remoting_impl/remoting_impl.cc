#include "remoting/src/remoting_impl/remoting_impl.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "api/audio_options.h"
#include "api/make_ref_counted.h"
#include "platform/window_x11/event.h"
#include "platform/window_x11/main_loop.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_osx.h"
#include "remoting/src/remoting_impl/sdp/count_log.h"
#include "remoting/src/remoting_impl/webrtc/bitrate_setter.h"
#include "remoting/src/remoting_impl/webrtc/host_media.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_factory.h"

namespace remoting {
namespace {

constexpr char kLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] [%s] %v";
constexpr char kDefaultMemberName[] = "Workspace Member";
constexpr char kAttendedRejected[] = "Attended approval rejected";
constexpr char kDesktopRefused[] = "The host's desktop refused the session";
// How long a refusal of the desktop waits for a viewer that is not there yet.
constexpr int kDesktopRefusalWaitMs = 5000;
constexpr char kDisconnectedByUser[] = "Disconnected by user";
constexpr uint32_t kBitsPerMegabit = 1000000;

using PeerConnectionState = webrtc::PeerConnectionInterface::PeerConnectionState;

}  // namespace

RemotingImpl::RemotingImpl(bool is_host, std::string local_storage_root,
                           std::shared_ptr<RemotingParts> parts, ConnectTimeouts timeouts)
    : stun_server_uri_(StunServerUri()),
      is_host_(is_host),
      timeouts_(timeouts),
      local_storage_root_(std::move(local_storage_root)),
      parts_(parts ? std::move(parts) : std::make_shared<RemotingParts>()),
      task_safety_(webrtc::PendingTaskSafetyFlag::CreateDetached()) {
  if (!is_host_) {
    renderer_ = parts_->CreateRenderer();
    overlay_ = parts_->CreateOverlay(local_storage_root_);
    // The overlay draws inside the renderer's frame once it is a render
    // pass; until then the renderer has no pass to run.
    if (renderer_) renderer_->SetGuiRenderPass(dynamic_cast<GuiRenderPass*>(overlay_.get()));
  }
  // Both roles: signaling (observer set by Connect), the argument reader,
  // cursor capture and clipboard.
  signaling_channel_ = parts_->CreateSignalingChannel(is_host_);
  args_reader_ = parts_->CreateArgsReader();
  cursor_capture_ = parts_->CreateCursorCapture();
  clipboard_handler_ = parts_->CreateClipboardHandler();
  if (!is_host_) {
    input_dispatcher_ =
        parts_->CreateInputDispatcher(this, overlay_.get(), gamepad_states_.data());
  }
  spdlog::set_pattern(kLogPattern, spdlog::pattern_time_type::local);
  if (overlay_) overlay_->SetGuiObserver(this);
  capture_ = parts_->CreateCapture(this);
  if (is_host_) {
    attended_dialog_ = parts_->CreateAttendedDialog();
    if (attended_dialog_) attended_dialog_->SetObserver(this);
    app_launcher_ = parts_->CreateAppLauncher();
    mouse_injector_ = parts_->CreateMouseInjector();
    keyboard_injector_ = parts_->CreateKeyboardInjector();
  }
}

RemotingImpl::~RemotingImpl() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  spdlog::info("Destroying remoting");
  {
    // The desktop's answer, should it still come, finds no core.
    std::lock_guard<std::mutex> lock(consent_gate_->mutex);
    consent_gate_->core = nullptr;
  }
  // The broker client's threads call into the parts below; stop them first.
  StopSignalingCallbacks();
  CancelTimeout();
  if (is_host_) CloseControlChannel();
  if (signaling_thread_) {
    signaling_thread_->BlockingCall([this] { ReleaseWebRtcObjects(); });
  } else {
    // Without a signaling thread nothing was ever posted or connected; only
    // the log sink may be registered.
    if (rtc_log_sink_registered_) rtc::LogMessage::RemoveLogToStream(&rtc_log_sink_);
    rtc_log_sink_registered_ = false;
  }
  running_ = false;
  if (render_thread_.joinable()) render_thread_.join();
  // Input first: the dispatcher reports its gamepads gone, and both hold
  // the overlay.
  main_safety_->SetNotAlive();
  if (renderer_) renderer_->SetVideoViewportObserver(nullptr);
  input_dispatcher_.reset();
  input_handler_.reset();
  {
    std::lock_guard<std::mutex> guard(overlay_lock_);
    overlay_.reset();
  }
  renderer_.reset();
  if (signaling_thread_) signaling_thread_->Stop();
  spdlog::info("Remoting destroyed");
}

void RemotingImpl::ReleaseWebRtcObjects() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (rtc_log_sink_registered_) rtc::LogMessage::RemoveLogToStream(&rtc_log_sink_);
  rtc_log_sink_registered_ = false;
  // The handler points at the peer connection: it goes first.
  sdp_handler_.reset();
  for (auto& stream : remote_streams_) {
    for (auto& track : stream->GetVideoTracks()) track->RemoveSink(this);
  }
  remote_streams_.clear();
  {
    std::lock_guard<std::mutex> guard(data_channel_lock_);
    data_channel_.reset();
  }
  if (peer_connection_) {
    if (peer_connection_->signaling_state() !=
        webrtc::PeerConnectionInterface::SignalingState::kClosed) {
      peer_connection_->Close();
    }
    peer_connection_ = nullptr;
  }
  video_source_ = nullptr;
  audio_source_ = nullptr;
  peer_connection_factory_ = nullptr;
}

void RemotingImpl::StopSignalingCallbacks() {
  // No broker callback posts from here on; then no posted task runs any
  // more (waiting for one that runs); then the channel lets go of the core.
  {
    std::lock_guard<std::mutex> gate(broker_post_lock_);
    broker_posts_open_ = false;
  }
  if (signaling_thread_) signaling_thread_->BlockingCall([this] { task_safety_->SetNotAlive(); });
  if (signaling_channel_) {
    signaling_channel_->SetObserver(nullptr);
    signaling_channel_->Disconnect();
  }
}

void RemotingImpl::PostToSignalingThread(absl::AnyInvocable<void() &&> task) {
  if (!signaling_thread_) {
    std::move(task)();
    return;
  }
  signaling_thread_->PostTask(webrtc::SafeTask(task_safety_, std::move(task)));
}

void RemotingImpl::PostFromBroker(absl::AnyInvocable<void() &&> task) {
  std::lock_guard<std::mutex> gate(broker_post_lock_);
  if (!broker_posts_open_) return;
  PostToSignalingThread(std::move(task));
}

// Window life (viewer, main thread).

bool RemotingImpl::InitWindow(void* view) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (renderer_) renderer_->Init(view);
  if (cursor_capture_) cursor_capture_->SetWindow(view);
  if (overlay_) {
    // The settings file is read before Connect builds the codec factories,
    // so a stored 4:4:4 choice applies from the first offer.
    overlay_->Init(view, renderer_ ? renderer_->GetDevice() : nullptr, this,
                   cursor_capture_.get());
    overlay_->LoadSettings();
  }
  running_ = true;
  if (!render_thread_.joinable()) render_thread_ = std::thread([this] { RenderPacingLoop(); });
  SetRemoteTracksEnabled(true);
  return true;
}

void RemotingImpl::TermWindow() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  SetRemoteTracksEnabled(false);
  if (renderer_) renderer_->Terminate();
  if (overlay_) overlay_->Shutdown();
}

void RemotingImpl::SetRemoteTracksEnabled(bool enabled) {
  auto apply = [this, enabled] {
    RTC_DCHECK_RUN_ON(signaling_thread_.get());
    for (auto& stream : remote_streams_) {
      for (auto& track : stream->GetVideoTracks()) track->set_enabled(enabled);
    }
    for (auto& stream : remote_streams_) {
      for (auto& track : stream->GetAudioTracks()) track->set_enabled(enabled);
    }
  };
  // Without a signaling thread no stream was ever added.
  if (signaling_thread_) signaling_thread_->BlockingCall(apply);
}

// Render pacing: a redraw whenever more than the interval has passed since
// the last one (16 ms, or 50 ms after a decoded frame).
void RemotingImpl::RenderPacingLoop() {
  using Clock = std::chrono::steady_clock;
  auto now_ns = [] { return Clock::now().time_since_epoch().count(); };
  last_redraw_time_ = now_ns();
  while (running_) {
    const int64_t elapsed_ms = (now_ns() - last_redraw_time_.load()) / 1000000;
    if (elapsed_ms > redraw_interval_ms_.load()) {
      std::lock_guard<std::mutex> lock(render_lock_);
      last_redraw_time_ = now_ns();
      redraw_interval_ms_ = kRedrawIntervalMs;
      if (renderer_) renderer_->Draw(nullptr);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void RemotingImpl::OnVideoFrame(const VideoResourceInterface* frame, uint64_t decode_duration_ms) {
  redraw_interval_ms_ = kFrameRedrawIntervalMs;
  decode_times_.Push(decode_duration_ms, kMaxDecodeDurationMs);
  const uint64_t max_decode = decode_times_.Max();
  if (max_decode != last_decoder_feedback_) {
    // Sent from the signaling thread: from this decoding thread the channel
    // would wait on that thread, which, while closing the connection, waits
    // for this thread to stop.
    if (signaling_thread_) {
      signaling_thread_->PostTask(webrtc::SafeTask(task_safety_, [this, max_decode] {
        if (auto channel = data_channel()) {
          remoting_proto::ControlMessage message;
          message.mutable_decoder_feedback_message()->set_max_decode_duration_ms(max_decode);
          channel->Send(message);
        }
      }));
    }
    last_decoder_feedback_ = max_decode;
  }
  std::lock_guard<std::mutex> lock(render_lock_);
  last_redraw_time_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (renderer_) renderer_->Draw(frame);
}

void* RemotingImpl::GetDevice() { return renderer_ ? renderer_->GetDevice() : nullptr; }

bool RemotingImpl::HandleWindowMessage(const WindowMessage& message) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (clipboard_handler_) clipboard_handler_->HandleInputMessage(message);
  if (overlay_) overlay_->HandleWindowMessage(message);
  // Losing the keyboard focus gives the cursor back to the desktop.
  const auto* event = static_cast<const window_x11::Event*>(message.event);
  if (event && event->type == window_x11::EventType::kFocusLost && cursor_capture_ &&
      cursor_capture_->IsCursorCaptured()) {
    cursor_capture_->ReleaseCursorCapture();
  }
  return input_dispatcher_ ? input_dispatcher_->HandleInputMessage(message) : false;
}

void RemotingImpl::HandleDeviceChanged(int device_index, bool connected) {}

void RemotingImpl::Draw() {
  std::lock_guard<std::mutex> lock(render_lock_);
  if (renderer_) renderer_->Draw(nullptr);
}

// Connecting.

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
  RTC_DCHECK_RUN_ON(&main_thread_);
  spdlog::info("Starting session: {}", session_id);
  app_id_ = app_id;
  launch_target_ = launch_target;

  // A token that cannot be read grants nothing: the session counts as
  // attended, so the host's user decides.
  token_readable_ = token_decoder_.Decode(token);
  attended_ = !token_readable_ || token_decoder_.IsAttended();
  spdlog::info("Is Attended: {}", attended_);
  member_name_ = token_decoder_.GetMemberName();
  if (member_name_.empty()) member_name_ = kDefaultMemberName;

  if (overlay_) overlay_->SetAppId(app_id_);
  // The host's app starts only once the broker has accepted the token (its
  // authorizer is the only check of it) or the host's user has allowed the
  // session: see OnSignalingConnect and OnAttendedDialogResult.

  if (signaling_channel_) signaling_channel_->SetObserver(this);

  CreatePCFactory();
  peer_connection_ = remoting::CreatePeerConnection(
      peer_connection_factory_.get(), CreateRTCConfiguration(stun_server_uri_), this);

  rtc::LogMessage::AddLogToStream(&rtc_log_sink_, rtc::LS_ERROR);
  rtc_log_sink_registered_ = true;

  if (!peer_connection_) {
    // Nothing can connect without a peer connection: fail now rather than
    // by the time-out, and never hand a null connection to the parts.
    PostToSignalingThread([this] { HandleConnectionChange(PeerConnectionState::kFailed); });
    return;
  }
  sdp_handler_ = std::make_unique<SdpHandler>(peer_connection_.get(), signaling_channel_.get(),
                                              is_host_, signaling_thread_.get());

  if (!signaling_channel_) {
    spdlog::error("Signaling server connect failed: {}", "no signaling channel");
    PostToSignalingThread([this] { HandleConnectionChange(PeerConnectionState::kFailed); });
    return;
  }
  try {
    signaling_channel_->Connect(session_id, token, is_host_, broker_address);
  } catch (const std::exception& e) {
    spdlog::error("Signaling server connect failed: {}", e.what());
    PostToSignalingThread([this] { HandleConnectionChange(PeerConnectionState::kFailed); });
  }
}

void RemotingImpl::CreatePCFactory() {
  signaling_thread_ = CreateSignalingThread();
  PeerConnectionFactoryMedia media;
  media.audio_device = parts_->CreateAudioDeviceModule(is_host_);
  if (is_host_) {
    media.video_encoder_factory = parts_->CreateVideoEncoderFactory(capture_);
    has_video_encoder_ = media.video_encoder_factory != nullptr;
  } else {
    media.video_decoder_factory =
        parts_->CreateVideoDecoderFactory(this, user_config_.h265_444_enabled);
    if (!media.video_decoder_factory) {
      // WebRTC's engine cannot go without a decoder factory once an offer
      // carries video; without formats it refuses the video instead.
      spdlog::warn("No video decoder: the session goes on without picture");
      media.video_decoder_factory = std::make_unique<NoVideoDecoderFactory>();
    }
  }
  peer_connection_factory_ =
      remoting::CreatePCFactory(signaling_thread_.get(), is_host_, std::move(media));
}

void RemotingImpl::CreateOffer() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (is_host_) {
    CreateDataChannel();
    CreateMedia();
  }
  spdlog::info("Creating offer");
  if (sdp_handler_) sdp_handler_->CreateOffer(SdpHandler::OfferAnswerOptions());
}

void RemotingImpl::CreateMedia() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  video_source_ = rtc::make_ref_counted<DummyVideoSource>();
  if (has_video_encoder_) {
    AddHostVideoTrack(peer_connection_factory_.get(), peer_connection_.get(), video_source_.get());
  } else {
    // Without any video codec WebRTC refuses the whole offer; the session
    // then carries sound and control only.
    spdlog::info("No video encoder in this build");
    spdlog::error("Add video track failed");
  }
  // The host's sound comes from the capture.
  audio_source_ = rtc::make_ref_counted<AudioCaptureOSX>(std::weak_ptr<VideoCaptureInterface>(capture_));
  AddHostAudioTrack(peer_connection_factory_.get(), peer_connection_.get(), audio_source_.get());
}

void RemotingImpl::CreateDataChannel() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  auto proxy = DataChannelProxy::Create(CreateSessionDataChannel(peer_connection_.get()),
                                        signaling_thread_.get());
  if (mouse_injector_) proxy->AddObserver(mouse_injector_.get());
  if (keyboard_injector_) proxy->AddObserver(keyboard_injector_.get());
  proxy->AddObserver(this);
  {
    std::lock_guard<std::mutex> guard(data_channel_lock_);
    data_channel_ = proxy;
  }
  if (clipboard_handler_) clipboard_handler_->SetDataChannel(proxy);
}

void RemotingImpl::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (is_host_) {
    // The host opens the one control channel itself; one opened by the
    // viewer would bypass the injectors' order and is not used.
    spdlog::error("Data channel opened by the viewer ignored");
    return;
  }
  spdlog::info("OnDataChannel");
  auto proxy = DataChannelProxy::Create(std::move(channel), signaling_thread_.get());
  proxy->AddObserver(this);
  {
    std::lock_guard<std::mutex> guard(data_channel_lock_);
    data_channel_ = proxy;
  }
  if (overlay_) overlay_->SetDataChannel(proxy);
  if (clipboard_handler_) clipboard_handler_->SetDataChannel(proxy);
  // A channel that is open already brings no change to open: a disconnect
  // asked for before it came goes now.
  if (proxy->IsOpen()) SendPendingDisconnect();
  // The input handler lives on the main thread, where every input event and
  // gamepad change arrives: it is made there.
  std::weak_ptr<DataChannelProxy> weak_proxy = proxy;
  window_x11::MainLoop::Shared().PostTask([this, safety = main_safety_, weak_proxy] {
    if (!safety->alive()) return;  // the core is going
    RTC_DCHECK_RUN_ON(&main_thread_);
    input_handler_ = std::make_unique<InputHandler>(weak_proxy, overlay_.get(),
                                                    cursor_capture_.get());
    // The renderer reports its picture rectangle to the handler.
    if (renderer_) renderer_->SetVideoViewportObserver(input_handler_.get());
    input_handler_->OnUserConfigChanged(user_config_);
    if (overlay_) overlay_->SetVirtualInputOutput(input_handler_.get(), gamepad_states_.data());
    if (input_dispatcher_) input_dispatcher_->InitGamepads();
    // Local input reaches the host from here on.
    spdlog::info("Viewer input ready");
  });
}

std::shared_ptr<DataChannelProxy> RemotingImpl::data_channel() const {
  std::lock_guard<std::mutex> guard(data_channel_lock_);
  return data_channel_;
}

void RemotingImpl::SetDestroyRequestedCallback(std::function<void()> callback) {
  destroy_callback_ = std::move(callback);
}

bool RemotingImpl::DestroyRequested() { return destroy_requested_; }

void RemotingImpl::RunDestroyCallback() {
  if (destroy_callback_) destroy_callback_();
}

// Signaling events.

void RemotingImpl::OnSignalingConnect() {
  PostFromBroker([this] { HandleSignalingConnect(); });
}

void RemotingImpl::HandleSignalingConnect() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  StartTimeout();
  if (is_host_) {
    if (attended_) {
      spdlog::info("Waiting for attended approval");
      if (attended_dialog_) {
        attended_dialog_->ShowDialog(member_name_);
      } else {
        // Nobody can approve: the same as a denial.
        spdlog::info("Attended approval rejected");
        RefuseAttended();
      }
    } else {
      // Connected and subscribed: the broker has accepted the token.
      AskDesktopThenOffer();
    }
    return;
  }
  if (attended_) {
    spdlog::info("Waiting for host approval");
    SetConnectingScreen("Awaiting host approval...", "Abort", true, true);
  }
  if (sdp_handler_) sdp_handler_->StartHandshake();
}

void RemotingImpl::OnSignalingConnectFailed() {
  PostFromBroker([this] {
    spdlog::error("Signaling channel connect failed");
    HandleConnectionChange(PeerConnectionState::kFailed);
  });
}

void RemotingImpl::OnSignalingMessage(const std::string& payload) {
  size_t queued = queued_signaling_bytes_.load();
  do {
    if (queued + payload.size() > kMaxQueuedSignalingBytes) {
      const uint64_t dropped = ++dropped_signaling_messages_;
      if (PassesPowerOfTen(dropped - 1, dropped)) {
        spdlog::warn("Signaling messages dropped: {} (more than {} bytes waiting)", dropped,
                     kMaxQueuedSignalingBytes);
      }
      return;
    }
  } while (!queued_signaling_bytes_.compare_exchange_weak(queued, queued + payload.size()));
  PostFromBroker([this, payload] {
    queued_signaling_bytes_ -= payload.size();
    HandleSignalingMessage(payload);
  });
}

void RemotingImpl::HandleSignalingMessage(const std::string& payload) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  remoting_proto::SignalingMessage message;
  if (!message.ParseFromString(payload)) {
    spdlog::info("Signaling message parsing failed");
    return;
  }
  if (!sdp_handler_) return;
  if (message.has_handshake() && is_host_) {
    viewer_seen_ = true;
    if (desktop_refusal_pending_) {
      EndRefusedByDesktop();
      return;
    }
  }
  if (message.has_handshake()) sdp_handler_->OnRemoteHandshake(message.handshake());
  if (message.has_offer()) sdp_handler_->OnRemoteOffer(message.offer());
  if (message.has_answer()) sdp_handler_->OnRemoteAnswer(message.answer());
  if (message.has_connection_refused()) {
    refused_ = true;
    spdlog::error("Connection refused: {}", message.connection_refused().reason());
    HandleConnectionChange(PeerConnectionState::kFailed);
    return;
  }
  const size_t taken = remote_candidates_.TakeFromMessage(message.candidates_size());
  for (size_t i = 0; i < taken; ++i) OnRemoteIceCandidate(message.candidates(static_cast<int>(i)));
}

void RemotingImpl::OnAttendedDialogResult(bool allowed) {
  if (allowed) {
    spdlog::info("Attended approval accepted");
    if (desktop_consent_) {
      PostToSignalingThread([this] { AskDesktopThenOffer(); });
      return;
    }
    LaunchTarget();
    PostToSignalingThread([this] { CreateOffer(); });
    return;
  }
  spdlog::info("Attended approval rejected");
  PostToSignalingThread([this] { RefuseAttended(); });
}

void RemotingImpl::RefuseAttended() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (sdp_handler_) sdp_handler_->SendConnectionRefused(kAttendedRejected);
  HandleConnectionChange(PeerConnectionState::kFailed);
}

void RemotingImpl::SetDesktopConsent(DesktopConsent consent) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  desktop_consent_ = std::move(consent);
  std::lock_guard<std::mutex> lock(consent_gate_->mutex);
  consent_gate_->core = this;
}

void RemotingImpl::AskDesktopThenOffer() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!desktop_consent_) {
    LaunchTarget();
    CreateOffer();
    return;
  }
  if (desktop_asked_) return;
  desktop_asked_ = true;
  const auto timeout = attended_ ? timeouts_.attended : timeouts_.unattended;
  desktop_consent_(attended_, timeout, [gate = consent_gate_](bool allowed, const std::string& line) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    RemotingImpl* core = gate->core;
    if (!core) return;
    core->PostToSignalingThread([core, allowed, line] { core->OnDesktopConsent(allowed, line); });
  });
}

void RemotingImpl::OnDesktopConsent(bool allowed, const std::string& line) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (allowed) {
    spdlog::info("The desktop allowed the session");
    LaunchTarget();
    CreateOffer();
    return;
  }
  // Told to the viewer as a refused approval is. A desktop may answer before
  // the viewer listens (a portal that fails at once): without its handshake
  // yet, the refusal goes again when it comes, for a moment.
  spdlog::error("{}", line);
  if (sdp_handler_) sdp_handler_->SendConnectionRefused(kDesktopRefused);
  if (viewer_seen_ || !signaling_thread_) {
    HandleConnectionChange(PeerConnectionState::kFailed);
    return;
  }
  desktop_refusal_pending_ = true;
  signaling_thread_->PostDelayedTask(webrtc::SafeTask(task_safety_,
                                                      [this] {
                                                        RTC_DCHECK_RUN_ON(signaling_thread_.get());
                                                        if (desktop_refusal_pending_) {
                                                          desktop_refusal_pending_ = false;
                                                          HandleConnectionChange(
                                                              PeerConnectionState::kFailed);
                                                        }
                                                      }),
                                     webrtc::TimeDelta::Millis(kDesktopRefusalWaitMs));
}

void RemotingImpl::EndRefusedByDesktop() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  desktop_refusal_pending_ = false;
  if (sdp_handler_) sdp_handler_->SendConnectionRefused(kDesktopRefused);
  HandleConnectionChange(PeerConnectionState::kFailed);
}

void RemotingImpl::LaunchTarget() {
  if (!app_launcher_ || destroy_requested_ || launched_.exchange(true)) return;
  app_launcher_->Launch(launch_target_);
}

void RemotingImpl::OnRemoteIceCandidate(const remoting_proto::CandidateMessage& candidate) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!peer_connection_) return;
  remote_candidates_.OnRemoteIceCandidate(peer_connection_.get(), candidate);
}

void RemotingImpl::DrainRemoteIceCandidatesQueue() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!peer_connection_) return;
  remote_candidates_.Drain(peer_connection_.get());
}

// Peer-connection events (signaling thread).

void RemotingImpl::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  spdlog::info("Signaling changed: {}", SignalingStateName(static_cast<int>(state)));
  if (state == webrtc::PeerConnectionInterface::SignalingState::kStable) {
    DrainRemoteIceCandidatesQueue();
  }
}

void RemotingImpl::OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!stream) return;
  // Every stream is kept until WebRTC removes it; a later one does not
  // replace an earlier one.
  for (const auto& held : remote_streams_) {
    if (held == stream) return;
  }
  for (auto& track : stream->GetVideoTracks()) {
    track->AddOrUpdateSink(this, rtc::VideoSinkWants());
  }
  remote_streams_.push_back(std::move(stream));
}

void RemotingImpl::OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  for (auto it = remote_streams_.begin(); it != remote_streams_.end(); ++it) {
    if (*it != stream) continue;
    for (auto& track : (*it)->GetVideoTracks()) track->RemoveSink(this);
    remote_streams_.erase(it);
    return;
  }
}

void RemotingImpl::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  spdlog::info("ICE gathering changed: {}", IceGatheringStateName(static_cast<int>(state)));
  if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete && sdp_handler_) {
    sdp_handler_->OnIceGatheringComplete();
  }
}

void RemotingImpl::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!candidate) return;
  spdlog::info("Local ICE candidate: {}", candidate->candidate().ToSensitiveString());
  std::string line;
  if (!candidate->ToString(&line) || line.empty()) {
    spdlog::error("Serializing ICE candidate failed");
    return;
  }
  if (sdp_handler_) {
    sdp_handler_->OnIceCandidate(candidate->sdp_mid(), candidate->sdp_mline_index(), line);
  }
}

void RemotingImpl::OnConnectionChange(PeerConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  HandleConnectionChange(state);
}

void RemotingImpl::HandleConnectionChange(PeerConnectionState state) {
  // Without a signaling thread (it failed to start) this is the only thread.
  RTC_DCHECK(!signaling_thread_ || signaling_thread_->IsCurrent());
  spdlog::info("Connection state changed: {}", ConnectionStateName(static_cast<int>(state)));
  switch (state) {
    case PeerConnectionState::kNew:
    case PeerConnectionState::kConnecting:
      SetConnectingScreen("Connecting...", "Abort", true, true);
      break;
    case PeerConnectionState::kConnected:
      if (clipboard_handler_ && sdp_handler_) {
        clipboard_handler_->SetProtocolVersion(sdp_handler_->GetRemoteProtocolVersion());
      }
      if (signaling_channel_) signaling_channel_->Disconnect();
      CancelTimeout();
      was_connected_ = true;
      SetConnectingScreen("", "", false, false);
      if (!is_host_) LogMissingVideo();
      break;
    case PeerConnectionState::kDisconnected:
      ReleaseInjectedInput();
      if (cursor_capture_) cursor_capture_->ReleaseCursorCapture();
      SetConnectingScreen("Disconnected by host", "Close", false, true);
      if (destroy_requested_) RunDestroyCallback();
      break;
    case PeerConnectionState::kFailed:
      ReleaseInjectedInput();
      if (cursor_capture_) cursor_capture_->ReleaseCursorCapture();
      if (signaling_channel_) signaling_channel_->Disconnect();
      // What follows the host's close is no failure of the session.
      if (!host_ended_) {
        SetConnectingScreen(FailureText(refused_, !token_readable_, was_connected_), "Close",
                            false, true);
      }
      if (is_host_ || destroy_requested_) {
        destroy_requested_ = true;
        RunDestroyCallback();
      }
      break;
    case PeerConnectionState::kClosed:
      ReleaseInjectedInput();
      if (is_host_ || destroy_requested_) RunDestroyCallback();
      break;
    default:
      break;
  }
}

void RemotingImpl::ReleaseInjectedInput() {
  // The viewer is gone: no release of what it holds will come.
  if (mouse_injector_) mouse_injector_->ReleaseHeld();
  if (keyboard_injector_) keyboard_injector_->ReleaseHeld();
}

void RemotingImpl::SendPendingDisconnect() {
  // Whoever takes the flag first sends: the request goes once.
  if (!disconnect_pending_.exchange(false)) return;
  remoting_proto::ControlMessage message;
  message.mutable_disconnect_request_message();
  SendControlMessage(message);
}

void RemotingImpl::OnChannelOpen() {
  if (!is_host_) SendPendingDisconnect();
}

void RemotingImpl::OnChannelClosed() {
  if (is_host_) return;
  // The host closes the control channel in order when its session ends,
  // whatever ended it (our disconnect request among them); a channel that
  // goes with the connection (an abort after the network failed) is no end
  // of the host's.
  const std::shared_ptr<DataChannelProxy> channel = data_channel();
  const bool in_order = channel && channel->ClosedInOrder();
  const PeerConnectionState state =
      peer_connection_ ? peer_connection_->peer_connection_state() : PeerConnectionState::kNew;
  if (IsHostsEnd(in_order, state)) {
    OnHostEnded();
  } else {
    OnControlChannelLost();
  }
}

bool RemotingImpl::IsHostsEnd(bool closed_in_order, PeerConnectionState state) {
  return closed_in_order && state == PeerConnectionState::kConnected;
}

const char* RemotingImpl::FailureText(bool refused, bool token_unreadable, bool was_connected) {
  if (refused) return "Attended connection refused";
  // The session ends before it began: with a token that cannot be read, the
  // token is what failed.
  if (token_unreadable && !was_connected) return "Invalid token";
  return "Connection failed";
}

void RemotingImpl::OnControlChannelLost() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!task_safety_->alive()) return;  // our own teardown
  if (host_ended_) return;
  spdlog::info("Control channel lost");
  HandleConnectionChange(PeerConnectionState::kFailed);
  // Nothing more comes over this connection: a later state of WebRTC's
  // must not show the session as if it went on.
  ClosePeerConnectionSoon();
}

void RemotingImpl::ClosePeerConnectionSoon() {
  signaling_thread_->PostTask(webrtc::SafeTask(task_safety_, [this] {
    if (peer_connection_ && peer_connection_->signaling_state() !=
                                webrtc::PeerConnectionInterface::SignalingState::kClosed) {
      peer_connection_->Close();
    }
  }));
}

void RemotingImpl::OnHostEnded() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  // Our own teardown closes the channel too.
  if (!task_safety_->alive()) return;
  if (host_ended_.exchange(true)) return;
  if (destroy_requested_) {
    // The host ended after our disconnect request: the window may close now.
    RunDestroyCallback();
    return;
  }
  spdlog::info("Host ended the session");
  if (cursor_capture_) cursor_capture_->ReleaseCursorCapture();
  SetConnectingScreen("Disconnected by host", "Close", false, true);
  // Nothing more comes over this connection; closed here, WebRTC does not
  // go on to report it failed. Posted: the channel's callback is running.
  ClosePeerConnectionSoon();
}

void RemotingImpl::CloseControlChannel() {
  std::shared_ptr<DataChannelProxy> channel = data_channel();
  if (!channel || !channel->IsOpen()) return;
  spdlog::info("Closing the control channel");
  channel->Close();
  const auto deadline = std::chrono::steady_clock::now() + kControlChannelCloseWait;
  while (!channel->IsClosed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (channel->IsClosed()) {
    spdlog::info("Control channel closed");
  } else {
    spdlog::warn("Control channel close not confirmed by the viewer");
  }
}

void RemotingImpl::SetConnectingScreen(const std::string& status, const std::string& button,
                                       bool in_progress, bool visible) {
  std::lock_guard<std::mutex> guard(overlay_lock_);
  if (overlay_) overlay_->SetConnectingState(status, button, in_progress, visible);
}

// Time-out.

void RemotingImpl::StartTimeout() {
  std::lock_guard<std::mutex> lock(timeout_lock_);
  if (timeout_thread_.joinable() || timeout_cancelled_) return;
  const auto timeout = attended_ ? timeouts_.attended : timeouts_.unattended;
  timeout_thread_ = std::thread([this, timeout] {
    std::unique_lock<std::mutex> lock(timeout_lock_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!timeout_condition_.wait_until(lock, deadline, [this] { return timeout_cancelled_; })) {
      spdlog::info("Connection timed out");
      // Posted to the signaling thread, so the failed state never runs
      // beside another state change.
      PostToSignalingThread([this] { HandleConnectionChange(PeerConnectionState::kFailed); });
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
  if (thread.joinable()) thread.join();
}

// Control messages (signaling thread).

void RemotingImpl::OnMessage(const remoting_proto::ControlMessage& message) {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (message.has_decoder_feedback_message()) {
    uint64_t duration = message.decoder_feedback_message().max_decode_duration_ms();
    if (duration > kMaxDecodeDurationMs) {
      spdlog::warn("Decoder feedback of {} ms capped to {} ms", duration, kMaxDecodeDurationMs);
      duration = kMaxDecodeDurationMs;
    }
    if (capture_) capture_->SetMaxFpsDuration(duration);
  } else if (message.has_cursor_visibility_message()) {
    const bool visible = message.cursor_visibility_message().cursor_visible();
    spdlog::info("On cursor visibility changed, visible: {}", visible);
    if (cursor_capture_) cursor_capture_->SetCursorCaptureRequired(!visible);
  } else if (message.has_disconnect_request_message()) {
    spdlog::info("Disconnect requested");
    if (is_host_) {
      destroy_requested_ = true;
      RunDestroyCallback();
    }
  } else if (message.has_clipboard_message()) {
    if (clipboard_handler_) clipboard_handler_->OnDataChannelMessage(message.clipboard_message());
  } else if (message.has_clipboard_chunk_message()) {
    if (clipboard_handler_) {
      clipboard_handler_->OnDataChannelChunkMessage(message.clipboard_chunk_message());
    }
  } else if (message.has_bitrate_request_message()) {
    ApplyBitrateRequest(message.bitrate_request_message().bitrate_bps());
  }
}

void RemotingImpl::ApplyBitrateRequest(uint32_t bitrate_bps) {
  const uint32_t applied = std::clamp(bitrate_bps, kMinBitrateBps, kMaxBitrateBps);
  if (applied != bitrate_bps) {
    spdlog::warn("Bitrate request of {} bps out of range, using {} bps", bitrate_bps, applied);
  }
  if (!peer_connection_) return;
  spdlog::info("Bitrate request: {} bps", applied);
  BitrateSetter::SetBitrate(peer_connection_->GetSenders(), kMinBitrateBps, applied);
  BitrateSetter::SetEstimateRange(peer_connection_.get(), BitrateSetter::kEstimateMinBitrateBps,
                                  std::nullopt, applied);
}

void RemotingImpl::SendControlMessage(const remoting_proto::ControlMessage& message) {
  if (auto channel = data_channel()) channel->Send(message);
}

// Local events.

void RemotingImpl::OnUserConfigChanged(const UserConfig& config) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (config.max_bitrate != user_config_.max_bitrate) {
    spdlog::info("Requested bitrate changed to {} Mbps", config.max_bitrate);
    // The slider never goes below 0; a negative value would wrap.
    const int64_t bps = static_cast<int64_t>(std::max(config.max_bitrate, 0)) * kBitsPerMegabit;
    remoting_proto::ControlMessage message;
    message.mutable_bitrate_request_message()->set_bitrate_bps(
        static_cast<uint32_t>(std::min<int64_t>(bps, UINT32_MAX)));
    SendControlMessage(message);
  }
  user_config_ = config;
  if (input_handler_) input_handler_->OnUserConfigChanged(config);
  if (renderer_) renderer_->OnUserConfigChanged(config);
}

bool RemotingImpl::OnInputEvent(const InputEventType& type, const InputEvent& event) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  const bool used = overlay_ && overlay_->OnInputEvent(type, event);
  if (used || !input_handler_) return used;
  return input_handler_->OnInputEvent(type, event);
}

void RemotingImpl::OnGamepadConnectionChanged(uint8_t index, bool connected) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (input_handler_) input_handler_->OnGamepadConnectionChanged(index, connected);
}

void RemotingImpl::OnGamepadStateChanged(uint8_t index, GamepadState* states) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (input_handler_) input_handler_->OnGamepadStateChanged(index, states);
}

void RemotingImpl::OnGuiDisconnect() {
  SetConnectingScreen("Disconnecting...", "", true, true);
  const PeerConnectionState state =
      peer_connection_ ? peer_connection_->peer_connection_state() : PeerConnectionState::kNew;
  if (attended_ && signaling_channel_ && sdp_handler_ && peer_connection_ &&
      state == PeerConnectionState::kNew) {
    // Sent before the session can end, so the host hears it.
    signaling_thread_->BlockingCall(
        [this] { sdp_handler_->SendConnectionRefused(kDisconnectedByUser); });
  }
  if (peer_connection_ && (state == PeerConnectionState::kConnected ||
                           state == PeerConnectionState::kConnecting)) {
    // The host hears the request once the control channel is open; until
    // then it waits, so a close right after connecting is not lost.
    disconnect_pending_ = true;
    auto channel = data_channel();
    if (channel && channel->IsOpen()) SendPendingDisconnect();
  }
  destroy_requested_ = true;
  // Once the host has ended the session no state change is to come.
  if (!host_ended_ && peer_connection_ &&
      (state == PeerConnectionState::kConnected || state == PeerConnectionState::kConnecting)) {
    return;  // ends at the next disconnected, failed or closed state
  }
  RunDestroyCallback();
}

bool RemotingImpl::OnGuiToggleFullscreen() {
  return renderer_ ? renderer_->ToggleFullscreen() : false;
}

void RemotingImpl::OnCursorVisibilityChanged(bool visible) {
  if (mouse_injector_) mouse_injector_->OnCursorVisibilityChanged(visible);
  if (!is_host_) return;
  remoting_proto::ControlMessage message;
  message.mutable_cursor_visibility_message()->set_cursor_visible(visible);
  SendControlMessage(message);
}

void RemotingImpl::OnDesktopSizeChanged() {
  if (mouse_injector_) mouse_injector_->OnDesktopSizeChanged();
}

void RemotingImpl::OnCapturedDisplayChanged(const std::optional<DisplayRect>& rect) {
  if (!mouse_injector_) return;
  // The injector reads the rectangle where the viewer's messages arrive.
  PostToSignalingThread([this, rect] {
    RTC_DCHECK_RUN_ON(signaling_thread_.get());
    mouse_injector_->SetCapturedDisplay(rect);
  });
}

void RemotingImpl::LogMissingVideo() {
  RTC_DCHECK_RUN_ON(signaling_thread_.get());
  if (!peer_connection_) return;
  for (const auto& transceiver : peer_connection_->GetTransceivers()) {
    if (transceiver->media_type() != cricket::MEDIA_TYPE_VIDEO) continue;
    const auto direction = transceiver->current_direction();
    if (direction == webrtc::RtpTransceiverDirection::kRecvOnly ||
        direction == webrtc::RtpTransceiverDirection::kSendRecv) {
      return;
    }
  }
  spdlog::warn("No video received: no decoder for what the host offers; the session goes on "
               "without picture");
}

// Names.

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
