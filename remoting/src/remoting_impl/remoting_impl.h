// The session core: owns every part of one remote session, wires them by
// observer pointers and receives their events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "absl/functional/any_invocable.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_base.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy_observer.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_base.h"
#include "remoting/src/remoting_impl/input_handlers/input_handler.h"
#include "remoting/src/remoting_impl/logs/rtc_log_sink.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/remoting_interface.h"
#include "remoting/src/remoting_impl/remoting_parts.h"
#include "remoting/src/remoting_impl/sdp/remote_candidate_queue.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"
#include "remoting/src/remoting_impl/user_config.h"
#include "remoting/src/remoting_impl/utils/moving_max.h"
#include "remoting/src/remoting_impl/utils/token_decoder.h"
#include "remoting/src/remoting_impl/video_decoders/video_sink_interface.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_interface.h"
#include <vector>
#include "remoting/src/remoting_impl/webrtc/dummy_video_source.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_annotations.h"

namespace remoting {

// How long the session may take to connect, counted from the signaling
// channel's connect. Tests shorten them.
struct ConnectTimeouts {
  std::chrono::milliseconds attended{std::chrono::seconds(50)};
  std::chrono::milliseconds unattended{std::chrono::seconds(30)};
};

// Threads that call in: the main thread (construction, window and events,
// the approval dialog's answer, destruction), the signaling thread
// (peer-connection callbacks, data-channel messages and posted tasks), the
// broker client's threads (signaling callbacks), the time-out thread, and
// the media threads of the parts.
//
// Connection-state handling, the signaling messages and the offer step run
// on the signaling thread, checked there: the broker's callbacks, the
// time-out, the capture's display reports and the main thread's requests
// post to it under the signaling thread's task safety flag, so the state
// actions never race each other.
// Tasks for the main thread hold the main thread's flag. Destruction stops
// the broker's posts, then clears the signaling flag on its thread, and
// clears the main thread's flag before the window parts go.
class RemotingImpl : public RemotingInterface,
                     public VideoSinkInterface,
                     public rtc::VideoSinkInterface<webrtc::VideoFrame>,
                     public SignalingChannelObserverInterface,
                     public DataChannelProxyObserver,
                     public UserConfigObserverInterface,
                     public CursorVisibilityObserver,
                     public ImGuiRendererBase::GuiObserver,
                     public webrtc::PeerConnectionObserver,
                     public AttendedDialogObserver,
                     public InputDispatcherObserver {
 public:
  static constexpr size_t kDecodeTimeWindow = 30;
  static constexpr int32_t kRedrawIntervalMs = 16;
  // After a decoded frame the pacing thread waits this long before it adds
  // a redraw of its own.
  static constexpr int32_t kFrameRedrawIntervalMs = 50;
  // A peer's bitrate request is applied within these bounds (bits per
  // second): the encodings' minimum, and the most the viewer's settings can
  // ask for (48 Mbps). The request also sets the estimate's ceiling, whose
  // probes would otherwise climb towards whatever a peer asked.
  static constexpr uint32_t kMinBitrateBps = kEncodingsMinBitrateBps;
  static constexpr uint32_t kMaxBitrateBps = 48000000;
  // A peer's decode-time report is capped like the viewer's own samples.
  static constexpr uint64_t kMaxDecodeDurationMs = 40;
  // How long the host's close waits for the viewer to confirm that the
  // control channel closed; a viewer that is gone costs no more.
  static constexpr std::chrono::milliseconds kControlChannelCloseWait{500};

  RemotingImpl(bool is_host, std::string local_storage_root,
               std::shared_ptr<RemotingParts> parts, ConnectTimeouts timeouts = {});
  ~RemotingImpl() override;

  RemotingImpl(const RemotingImpl&) = delete;
  RemotingImpl& operator=(const RemotingImpl&) = delete;

  // RemotingInterface
  bool InitWindow(void* view) override;
  void TermWindow() override;
  bool ConnectFromArgs(const std::string& broker_address) override;
  void Connect(const std::string& session_id, const std::string& token,
               const std::string& app_id, const std::string& launch_target,
               const std::string& broker_address) override;
  bool HandleWindowMessage(const WindowMessage& message) override;
  void HandleDeviceChanged(int device_index, bool connected) override;
  void Draw() override;
  void SetDestroyRequestedCallback(std::function<void()> callback) override;
  bool DestroyRequested() override;
  void RequestDisconnect() override { OnGuiDisconnect(); }
  void SetDesktopConsent(DesktopConsent consent) override;

  // VideoSinkInterface (WebRTC's decoder thread): each decoded picture goes
  // to the renderer at once; its decode time feeds the decoder feedback.
  void OnVideoFrame(const VideoResourceInterface* frame, uint64_t decode_duration_ms) override;
  void* GetDevice() override;

  // Decoded frames reach the renderer another way; WebRTC's sink is unused.
  void OnFrame(const webrtc::VideoFrame& frame) override {}

  // SignalingChannelObserverInterface (broker client threads).
  void OnSignalingConnect() override;
  void OnSignalingConnectFailed() override;
  void OnSignalingMessage(const std::string& payload) override;

  // DataChannelProxyObserver (signaling thread).
  void OnMessage(const remoting_proto::ControlMessage& message) override;
  void OnChannelOpen() override;
  void OnChannelClosed() override;

  // UserConfigObserverInterface (main thread).
  void OnUserConfigChanged(const UserConfig& config) override;

  // CursorVisibilityObserver (capture queues, host).
  void OnCursorVisibilityChanged(bool visible) override;
  void OnDesktopSizeChanged() override;
  // Posted to the signaling thread, where the mouse injector maps the
  // viewer's positions.
  void OnCapturedDisplayChanged(const std::optional<DisplayRect>& rect) override;

  // ImGuiRendererBase::GuiObserver (main thread, viewer).
  void OnGuiDisconnect() override;
  bool OnGuiToggleFullscreen() override;

  // AttendedDialogObserver (main thread, host).
  void OnAttendedDialogResult(bool allowed) override;

  // InputDispatcherObserver (main thread, viewer): the overlay first, then
  // the input handler once the data channel exists.
  bool OnInputEvent(const InputEventType& type, const InputEvent& event) override;
  void OnGamepadConnectionChanged(uint8_t index, bool connected) override;
  void OnGamepadStateChanged(uint8_t index, GamepadState* states) override;
  // Main thread: the input handler (null before the data channel).
  InputHandler* input_handler() const {
    RTC_DCHECK_RUN_ON(&main_thread_);
    return input_handler_.get();
  }
  CursorCaptureBase* cursor_capture() const { return cursor_capture_.get(); }

  // webrtc::PeerConnectionObserver (signaling thread).
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

  // Viewer: whether the control channel's close is the host's end of the
  // session ("Disconnected by host"): an orderly close while connected.
  // A channel torn down, or closed while the connection is already down, is
  // a lost connection.
  static bool IsHostsEnd(bool closed_in_order,
                         webrtc::PeerConnectionInterface::PeerConnectionState state);
  // The failure text of the viewer's connecting screen.
  static const char* FailureText(bool refused, bool token_unreadable, bool was_connected);

  // Names as they appear in the log; empty for values outside the range.
  static const char* ConnectionStateName(int state);
  static const char* SignalingStateName(int state);
  static const char* IceGatheringStateName(int state);

  bool is_host() const { return is_host_; }
  bool attended() const { return attended_; }
  // False when the session token could not be read.
  bool token_readable() const { return token_readable_; }
  const std::string& member_name() const { return member_name_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& launch_target() const { return launch_target_; }
  const std::string& local_storage_root() const { return local_storage_root_; }
  // Any thread: the current data-channel wrapper (null before it exists).
  std::shared_ptr<DataChannelProxy> data_channel() const;
  // The peer connection (null before Connect or after a failed creation).
  // Calls on it go through WebRTC's proxy to the signaling thread.
  webrtc::PeerConnectionInterface* peer_connection() const { return peer_connection_.get(); }
  // The last decoder feedback (decoder thread; for tests once frames stop).
  uint64_t last_decoder_feedback() const { return last_decoder_feedback_; }
  // Signaling thread: the remote streams held.
  size_t remote_stream_count() const {
    RTC_DCHECK_RUN_ON(signaling_thread_.get());
    return remote_streams_.size();
  }
  // The signaling thread (null before Connect).
  rtc::Thread* signaling_thread() const { return signaling_thread_.get(); }

 private:
  // The session's steps of connecting (main thread, except as noted).
  void CreatePCFactory();
  // Host, signaling thread: data channel, tracks, offer.
  void CreateOffer();
  void CreateMedia();
  void CreateDataChannel();

  // Host: starts the launch target, once in a session, and not after the
  // session failed (any thread).
  void LaunchTarget();
  void OnRemoteIceCandidate(const remoting_proto::CandidateMessage& candidate);
  void DrainRemoteIceCandidatesQueue();
  void HandleConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state);
  // Host: the injectors let go of every key and button (signaling thread).
  void ReleaseInjectedInput();
  // Sends the viewer's disconnect request if it still waits (any thread).
  void SendPendingDisconnect();
  // Host, main thread, at the close: closes the control channel in order and
  // waits (bounded) until the viewer's end has closed too, so the viewer
  // learns at once that the session ended.
  void CloseControlChannel();
  // Viewer, signaling thread: the host closed the control channel, so the
  // session is over; shows it and closes this side's peer connection.
  void OnHostEnded();
  // Viewer, signaling thread: the control channel went with the connection;
  // the session failed and nothing more can come over it.
  void OnControlChannelLost();
  // Viewer, signaling thread: closes this side's peer connection (posted:
  // it may be called from within one of its callbacks).
  void ClosePeerConnectionSoon();
  void SetConnectingScreen(const std::string& status, const std::string& button,
                           bool in_progress, bool visible);
  void SendControlMessage(const remoting_proto::ControlMessage& message);
  void ApplyBitrateRequest(uint32_t bitrate_bps);

  // Posts `task` to the signaling thread under its task safety flag, from
  // a thread that is not it (without a signaling thread, nothing can have
  // started: the task runs at once).
  void PostToSignalingThread(absl::AnyInvocable<void() &&> task);
  // A broker callback's work, posted to the signaling thread unless the
  // core has stopped taking them.
  void PostFromBroker(absl::AnyInvocable<void() &&> task);
  // Signaling thread: what the broker's callbacks do there.
  void HandleSignalingConnect();
  void HandleSignalingMessage(const std::string& payload);
  // Signaling thread: the host's user has refused the session.
  void RefuseAttended();
  // After the host's approval (or none needed): asks the desktop where it
  // asks, then launches the app and makes the offer. Signaling thread.
  void AskDesktopThenOffer();
  void OnDesktopConsent(bool allowed, const std::string& line);
  void EndRefusedByDesktop();

  void RunDestroyCallback();
  // The render-pacing thread's loop.
  void RenderPacingLoop();
  void SetRemoteTracksEnabled(bool enabled);
  // Viewer, once connected: logs when no video is being received.
  void LogMissingVideo();
  void StartTimeout();
  void CancelTimeout();
  // Stops the broker client's callbacks into the core and every task posted
  // to the signaling thread: after it returns none is running and none will
  // start.
  void StopSignalingCallbacks();
  // The WebRTC teardown of the destruction, run on the signaling thread.
  void ReleaseWebRtcObjects();

  std::atomic<bool> destroy_requested_{false};
  // A disconnect request waiting for the control channel to open.
  std::atomic<bool> disconnect_pending_{false};
  // Viewer: the host closed the session.
  std::atomic<bool> host_ended_{false};
  std::function<void()> destroy_callback_;
  std::string stun_server_uri_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
  std::unique_ptr<rtc::Thread> signaling_thread_;  // kept only once started
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
  std::unique_ptr<SignalingChannelInterface> signaling_channel_;
  std::unique_ptr<SdpHandler> sdp_handler_;
  // Written on the signaling thread, read on every thread that sends.
  mutable std::mutex data_channel_lock_;
  std::shared_ptr<DataChannelProxy> data_channel_;
  RemoteCandidateQueue remote_candidates_ RTC_GUARDED_BY(signaling_thread_);
  rtc::scoped_refptr<DummyVideoSource> video_source_ RTC_GUARDED_BY(signaling_thread_);
  bool has_video_encoder_ = false;  // host: the factory has video codecs
  rtc::scoped_refptr<webrtc::AudioSourceInterface> audio_source_ RTC_GUARDED_BY(signaling_thread_);
  std::unique_ptr<ClipboardHandlerBase> clipboard_handler_;
  std::unique_ptr<InputInjectionMouseInterface> mouse_injector_;
  std::unique_ptr<InputInjectionKeyboardInterface> keyboard_injector_;
  std::unique_ptr<AttendedDialogBase> attended_dialog_;
  // Set on the main thread before Connect, read after.
  DesktopConsent desktop_consent_;
  bool desktop_asked_ RTC_GUARDED_BY(signaling_thread_) = false;
  // Lets the desktop's answer in while the core lives.
  struct ConsentGate {
    std::mutex mutex;
    RemotingImpl* core = nullptr;
  };
  std::shared_ptr<ConsentGate> consent_gate_ = std::make_shared<ConsentGate>();
  // Every stream WebRTC added and has not removed (signaling thread).
  std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>> remote_streams_
      RTC_GUARDED_BY(signaling_thread_);
  std::unique_ptr<VideoRendererInterface> renderer_;  // viewer
  // Serialises the connecting-screen updates, which come from several
  // threads.
  std::mutex overlay_lock_;
  std::unique_ptr<ImGuiRendererBase> overlay_;
  std::unique_ptr<CursorCaptureBase> cursor_capture_;
  std::unique_ptr<AppLauncherBase> app_launcher_;
  std::atomic<bool> launched_{false};
  std::string launch_target_;
  std::string app_id_;
  RTCLogSink rtc_log_sink_;
  bool rtc_log_sink_registered_ = false;
  const bool is_host_;
  bool attended_ = false;
  bool token_readable_ = true;
  std::string member_name_;
  UserConfig user_config_ RTC_GUARDED_BY(main_thread_);
  std::shared_ptr<VideoCaptureInterface> capture_;
  MovingMax decode_times_{kDecodeTimeWindow};  // decoder thread
  uint64_t last_decoder_feedback_ = 0;         // decoder thread
  std::atomic<bool> running_{false};
  std::thread render_thread_;
  std::mutex render_lock_;
  // Steady-clock time of the last redraw, in nanoseconds since its epoch.
  std::atomic<int64_t> last_redraw_time_{0};
  std::atomic<int32_t> redraw_interval_ms_{kRedrawIntervalMs};
  TokenDecoder token_decoder_;
  const ConnectTimeouts timeouts_;
  std::thread timeout_thread_;
  std::mutex timeout_lock_;
  std::condition_variable timeout_condition_;
  bool timeout_cancelled_ = false;
  // The host refused the connection.
  bool refused_ RTC_GUARDED_BY(signaling_thread_) = false;
  // Host: a viewer's handshake arrived; the desktop refused and the viewer
  // is still to be told (see OnDesktopConsent).
  bool viewer_seen_ RTC_GUARDED_BY(signaling_thread_) = false;
  bool desktop_refusal_pending_ RTC_GUARDED_BY(signaling_thread_) = false;
  // The peer connection was connected at least once.
  bool was_connected_ RTC_GUARDED_BY(signaling_thread_) = false;
  std::unique_ptr<ArgsReaderBase> args_reader_;
  // Viewer input, used on the main thread only: the data channel's arrival
  // hands the handler's creation to the main thread.
  std::unique_ptr<InputDispatcherBase> input_dispatcher_ RTC_GUARDED_BY(main_thread_);
  std::unique_ptr<InputHandler> input_handler_ RTC_GUARDED_BY(main_thread_);
  std::array<GamepadState, kMaxGamepads> gamepad_states_{};
  // The thread that made the core: its window, input and destruction.
  webrtc::SequenceChecker main_thread_;
  // Guards tasks posted to the main loop; cleared there by the destructor.
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> main_safety_ =
      webrtc::PendingTaskSafetyFlag::Create();

  const std::string local_storage_root_;
  // Kept for the parts made at connect time (codec factories, audio).
  const std::shared_ptr<RemotingParts> parts_;
  // Closed at the start of destruction; held by a broker callback while it
  // posts (only posts: no callback re-enters the core under it).
  std::mutex broker_post_lock_;
  bool broker_posts_open_ RTC_GUARDED_BY(broker_post_lock_) = true;
  // Bytes of signaling payloads posted and not handled yet, and how many
  // were dropped for going past kMaxQueuedSignalingBytes: whoever may
  // publish on the session's topic must not make the session hold much.
  // (Without a signaling thread a post runs at once, under the gate.)
  static constexpr size_t kMaxQueuedSignalingBytes = 1024 * 1024;
  std::atomic<size_t> queued_signaling_bytes_{0};
  std::atomic<uint64_t> dropped_signaling_messages_{0};
  // Guards tasks posted to the signaling thread. Marked not alive on that
  // thread during destruction (the flag belongs to the thread it runs on).
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> task_safety_;
};

}  // namespace remoting
