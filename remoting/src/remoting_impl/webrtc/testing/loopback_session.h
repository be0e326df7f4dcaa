// Test-only: two session ends (host and viewer) on real peer connections,
// each with its own factory and signaling thread, joined by an in-memory
// signaling relay (FakeSignalingChannel, payloads handed on on the sender's
// thread). TestPeer plays the session core's part in the exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/sdp/remote_candidate_queue.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler.h"
#include "remoting/src/remoting_impl/signaling_channel/fake_signaling_channel.h"
#include "remoting/src/remoting_impl/webrtc/dummy_video_source.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "rtc_base/thread.h"

namespace remoting::testing {

// Collects the default logger's lines while it lives. Safe to make and drop
// while other threads log: once it is gone no line reaches it.
class LogCapture {
 public:
  class Buffer;

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool Contains(const std::string& text) const;
  size_t Count(const std::string& text) const;
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;
  std::vector<std::string> Lines() const;

 private:
  std::unique_ptr<Buffer> buffer_;
};

class TestPeer : public webrtc::PeerConnectionObserver,
                 public SignalingChannelObserverInterface,
                 public DataChannelProxyObserver {
 public:
  explicit TestPeer(bool is_host);
  // With the given codecs in place of the passthrough ones (a null factory
  // keeps the passthrough one).
  TestPeer(bool is_host, PeerConnectionFactoryMedia media);
  ~TestPeer() override;

  // Host: data channel, tracks, then the offer (the core's offer step).
  // The video track runs on `video_source` when given, else on a
  // DummyVideoSource.
  void StartOffer(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> video_source = nullptr);
  // Viewer: the handshake (sent from the signaling thread).
  void StartHandshake() {
    signaling_thread_->BlockingCall([this] { sdp_->StartHandshake(); });
  }

  bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Runs `task` on the signaling thread and waits for it.
  void RunOnSignalingThread(const std::function<void()>& task);

  std::vector<remoting_proto::ControlMessage> Received() const;
  std::shared_ptr<DataChannelProxy> proxy() const;

  FakeSignalingChannel& channel() { return channel_; }
  webrtc::PeerConnectionInterface* pc() { return pc_.get(); }
  rtc::Thread* signaling_thread() { return signaling_thread_.get(); }
  SdpHandler* sdp() { return sdp_.get(); }
  RemoteCandidateQueue& candidate_queue() { return candidate_queue_; }
  webrtc::PeerConnectionInterface::PeerConnectionState state() const { return state_; }

  // SignalingChannelObserverInterface: messages are handled on the
  // signaling thread, as the core does.
  void OnSignalingConnect() override {}
  void OnSignalingConnectFailed() override {}
  void OnSignalingMessage(const std::string& payload) override;

  // webrtc::PeerConnectionObserver (signaling thread).
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;

  // DataChannelProxyObserver (signaling thread).
  void OnMessage(const remoting_proto::ControlMessage& message) override;

 private:
  void HandleSignalingMessage(const std::string& payload);

  const bool is_host_;
  FakeSignalingChannel channel_;
  std::unique_ptr<rtc::Thread> signaling_thread_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  std::unique_ptr<SdpHandler> sdp_;
  RemoteCandidateQueue candidate_queue_;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> video_source_;
  mutable std::mutex lock_;
  std::shared_ptr<DataChannelProxy> proxy_;
  std::vector<remoting_proto::ControlMessage> received_;
  std::atomic<webrtc::PeerConnectionInterface::PeerConnectionState> state_{
      webrtc::PeerConnectionInterface::PeerConnectionState::kNew};
};

// Host and viewer with their relay joined.
struct LoopbackPair {
  LoopbackPair();
  ~LoopbackPair();
  TestPeer host{true};
  TestPeer viewer{false};
};

}  // namespace remoting::testing
