// The session core: owns every part of one remote session, wires them by
// observer pointers and receives their events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/logs/rtc_log_sink.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/remoting_interface.h"
#include "remoting/src/remoting_impl/remoting_parts.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"
#include "remoting/src/remoting_impl/user_config.h"
#include "remoting/src/remoting_impl/utils/moving_max.h"
#include "remoting/src/remoting_impl/utils/token_decoder.h"
#include "rtc_base/thread.h"

namespace remoting {

// Threads that call in: the main thread (construction, window and events,
// destruction), the signaling thread (peer-connection callbacks and posted
// tasks), the broker client's threads (signaling callbacks), the time-out
// thread, and the media threads of the parts.
class RemotingImpl : public RemotingInterface,
                     public rtc::VideoSinkInterface<webrtc::VideoFrame>,
                     public SignalingChannelObserverInterface,
                     public UserConfigObserverInterface,
                     public webrtc::PeerConnectionObserver {
 public:
  static constexpr size_t kDecodeTimeWindow = 30;
  static constexpr int32_t kRedrawIntervalMs = 16;
  static constexpr std::chrono::seconds kAttendedTimeout{50};
  static constexpr std::chrono::seconds kUnattendedTimeout{30};

  RemotingImpl(bool is_host, std::string local_storage_root,
               std::shared_ptr<RemotingParts> parts);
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

  // Decoded frames reach the renderer another way; WebRTC's sink is unused.
  void OnFrame(const webrtc::VideoFrame& frame) override {}

  // SignalingChannelObserverInterface (broker client threads).
  void OnSignalingConnect() override;
  void OnSignalingConnectFailed() override;
  void OnSignalingMessage(const std::string& payload) override;

  // UserConfigObserverInterface (main thread).
  void OnUserConfigChanged(const UserConfig& config) override;

  // webrtc::PeerConnectionObserver (signaling thread; OnConnectionChange
  // also from the core's own failure paths).
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

  // Names as they appear in the log; empty for values outside the range.
  static const char* ConnectionStateName(int state);
  static const char* SignalingStateName(int state);
  static const char* IceGatheringStateName(int state);

  bool is_host() const { return is_host_; }
  bool attended() const { return attended_; }
  const std::string& member_name() const { return member_name_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& launch_target() const { return launch_target_; }
  const std::string& local_storage_root() const { return local_storage_root_; }

 private:
  void RunDestroyCallback();
  void StartTimeout();
  void CancelTimeout();
  // Stops the broker client's callbacks into the core: after it returns no
  // signaling callback is running and none will start.
  void StopSignalingCallbacks();
  // The WebRTC teardown of the destruction, run on the signaling thread.
  void ReleaseWebRtcObjects();

  std::atomic<bool> destroy_requested_{false};
  std::function<void()> destroy_callback_;
  std::string stun_server_uri_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
  std::unique_ptr<rtc::Thread> signaling_thread_;  // kept only once started
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
  std::unique_ptr<SignalingChannelInterface> signaling_channel_;
  std::deque<remoting_proto::CandidateMessage> remote_candidates_;
  rtc::scoped_refptr<webrtc::MediaStreamInterface> remote_stream_;
  std::string launch_target_;
  std::string app_id_;
  RTCLogSink rtc_log_sink_;
  bool rtc_log_sink_registered_ = false;
  const bool is_host_;
  bool attended_ = false;
  std::string member_name_;
  UserConfig user_config_;
  MovingMax decode_times_{kDecodeTimeWindow};
  uint64_t last_decoder_feedback_ = 0;
  std::atomic<bool> running_{false};
  std::mutex render_lock_;
  std::chrono::steady_clock::time_point last_redraw_time_;
  int32_t redraw_interval_ms_ = kRedrawIntervalMs;
  TokenDecoder token_decoder_;
  std::thread timeout_thread_;
  std::mutex timeout_lock_;
  std::condition_variable timeout_condition_;
  bool timeout_cancelled_ = false;
  bool refused_ = false;
  std::unique_ptr<ArgsReaderBase> args_reader_;

  const std::string local_storage_root_;
  // Closed at the start of destruction; held by every signaling callback
  // for its whole run (recursive: a callback may re-enter the core).
  std::recursive_mutex signaling_gate_;
  bool signaling_open_ = true;
  // Guards tasks posted to the signaling thread. Marked not alive on that
  // thread during destruction (the flag belongs to the thread it runs on).
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> task_safety_;
};

}  // namespace remoting
