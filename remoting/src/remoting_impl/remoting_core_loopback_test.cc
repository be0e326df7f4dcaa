// Host and viewer session cores in one process, each with its own
// peer-connection factory and signaling thread, joined by an in-memory
// relay in place of the broker: real WebRTC over loopback.
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/fake_signaling_channel.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_base.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "remoting/src/remoting_impl/webrtc/testing/passthrough_video_codec.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using State = webrtc::PeerConnectionInterface::PeerConnectionState;
using velmora::test::WaitUntil;

// Counts the redraws without a picture (pacing) and with one (frames).
class RecordingRenderer : public VideoRendererInterface {
 public:
  void OnUserConfigChanged(const UserConfig&) override {}
  bool Init(void*) override { return true; }
  void SetVideoViewportObserver(VideoViewportObserver*) override {}
  void Terminate() override {}
  void SetGuiRenderPass(GuiRenderPass*) override {}
  bool Draw(const VideoResourceInterface* resource) override {
    if (resource) {
      ++frames;
    } else {
      ++paced;
      last_paced = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    return true;
  }
  void* GetDevice() override { return nullptr; }
  bool ToggleFullscreen() override { return false; }
  bool IsFullscreen() override { return false; }
  std::atomic<int> frames{0};
  std::atomic<int> paced{0};
  std::atomic<int64_t> last_paced{0};
};

struct Parts : RemotingParts {
  bool host;
  // One end of the relay: payloads reach the other end's observer on its
  // relay thread, one at a time and in order, like a broker client's.
  testing::FakeSignalingChannel* channel = nullptr;
  testing::FakeMouseInjector* mouse = nullptr;  // records every control message
  testing::FakeCursorCapture* cursor = nullptr;
  testing::FakeClipboardHandler* clipboard = nullptr;
  std::shared_ptr<testing::FakeVideoCapture> capture = std::make_shared<testing::FakeVideoCapture>();
  RecordingRenderer* renderer = nullptr;

  explicit Parts(bool is_host) : host(is_host) {}
  std::unique_ptr<VideoRendererInterface> CreateRenderer() override {
    auto r = std::make_unique<RecordingRenderer>();
    renderer = r.get();
    return r;
  }
  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool) override {
    auto c = std::make_unique<testing::FakeSignalingChannel>(
        testing::FakeSignalingChannel::Delivery::kOnRelayThread);
    channel = c.get();
    return c;
  }
  std::unique_ptr<InputInjectionMouseInterface> CreateMouseInjector() override {
    auto m = std::make_unique<testing::FakeMouseInjector>();
    mouse = m.get();
    return m;
  }
  std::unique_ptr<CursorCaptureBase> CreateCursorCapture() override {
    auto c = std::make_unique<testing::FakeCursorCapture>();
    cursor = c.get();
    return c;
  }
  std::unique_ptr<ClipboardHandlerBase> CreateClipboardHandler() override {
    auto c = std::make_unique<testing::FakeClipboardHandler>();
    clipboard = c.get();
    return c;
  }
  std::shared_ptr<VideoCaptureInterface> CreateCapture(CursorVisibilityObserver*) override {
    return capture;
  }
  std::unique_ptr<webrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      std::weak_ptr<VideoCaptureInterface>) override {
    return testing::CreatePassthroughEncoderFactory();
  }
  std::unique_ptr<webrtc::VideoDecoderFactory> CreateVideoDecoderFactory(VideoSinkInterface*,
                                                                        bool) override {
    return testing::CreatePassthroughDecoderFactory();
  }
};

// Keeps the raw channel, so the test can put bytes on it that are no
// ControlMessage.
// With `hold` set, the channel reaches the core only when the test says so
// (as when the channel is open before the viewer takes it).
class ViewerCore : public RemotingImpl {
 public:
  using RemotingImpl::RemotingImpl;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    raw = channel;
    arrived_on = rtc::Thread::Current();
    if (hold) return;
    RemotingImpl::OnDataChannel(channel);
  }
  // Hands the held channel to the core on the thread it arrived on.
  void Release() {
    arrived_on->PostTask([this] { RemotingImpl::OnDataChannel(raw); });
  }
  std::atomic<bool> hold{false};
  rtc::scoped_refptr<webrtc::DataChannelInterface> raw;
  rtc::Thread* arrived_on = nullptr;
};

std::string Token() {
  return EncodeBase64Url(R"({"alg":"none"})") + "." + EncodeBase64Url(R"({"attended":false})") +
         "." + EncodeBase64Url("sig");
}

class CoreLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_ALLOW_LOOPBACK_ICE", "1", 1);
    setenv("VELMORA_STUN_URI", ("stun:127.0.0.1:" + std::to_string(velmora::test::FreePort())).c_str(), 1);
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    host_parts_ = std::make_shared<Parts>(true);
    viewer_parts_ = std::make_shared<Parts>(false);
    host_ = std::make_unique<RemotingImpl>(true, "/tmp", host_parts_, ConnectTimeouts{20s, 20s});
    viewer_ = std::make_unique<ViewerCore>(false, "/tmp", viewer_parts_, ConnectTimeouts{20s, 20s});
    host_->SetDestroyRequestedCallback([this] { ++host_ends_; });
    viewer_->SetDestroyRequestedCallback([this] { ++viewer_ends_; });
  }
  void TearDown() override {
    if (host_parts_->channel) host_parts_->channel->set_peer(nullptr);
    if (viewer_parts_->channel) viewer_parts_->channel->set_peer(nullptr);
    viewer_.reset();
    host_.reset();
  }
  // Connects the host first, then the viewer (as a late viewer does).
  void ConnectBoth() {
    host_->Connect("s1", Token(), "app", "", "relay");
    viewer_->Connect("s1", Token(), "app", "", "relay");
    host_parts_->channel->set_peer(viewer_parts_->channel);
    viewer_parts_->channel->set_peer(host_parts_->channel);
  }
  bool Connected(RemotingImpl* core) {
    return core->peer_connection() &&
           core->peer_connection()->peer_connection_state() == State::kConnected;
  }

  testing::LogCapture log_;
  std::shared_ptr<Parts> host_parts_, viewer_parts_;
  std::unique_ptr<RemotingImpl> host_;
  std::unique_ptr<ViewerCore> viewer_;
  std::atomic<int> host_ends_{0}, viewer_ends_{0};
};

TEST_F(CoreLoopbackTest, ConnectsAndCarriesControlMessagesBothWays) {
  ConnectBoth();
  ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return host_parts_->channel->disconnected() && viewer_parts_->channel->disconnected(); }))
      << "both leave the broker once connected";

  std::string offer;
  for (const auto& m : host_parts_->channel->Sent()) {
    if (m.has_offer()) offer = m.offer().description();
  }
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t p = offer.find(s); p != std::string::npos; p = offer.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("m=video"), 1u);
  EXPECT_EQ(count("m=audio"), 1u);
  EXPECT_EQ(count("m=application"), 1u);
  int video = 0, audio = 0;
  for (const auto& sender : host_->peer_connection()->GetSenders()) {
    (sender->media_type() == cricket::MEDIA_TYPE_VIDEO ? video : audio)++;
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(viewer_parts_->clipboard->protocol_version(), 2u) << "the host's protocol version";

  // Viewer -> host, in order, several kinds.
  ASSERT_TRUE(WaitUntil([&] { return viewer_->data_channel() != nullptr; }));
  auto channel = viewer_->data_channel();
  ASSERT_TRUE(WaitUntil([&] {
    return channel->GetMaxQueueSize() > 0 && viewer_->raw &&
           viewer_->raw->state() == webrtc::DataChannelInterface::kOpen;
  }));
  for (int i = 0; i < 20; ++i) {
    remoting_proto::ControlMessage m;
    if (i % 2) {
      m.mutable_mouse_message()->set_delta_x(i);
    } else {
      m.mutable_keyboard_message()->set_scan_code(i);
    }
    ASSERT_TRUE(channel->Send(m));
  }
  ASSERT_TRUE(WaitUntil([&] { return host_parts_->mouse->Messages().size() >= 20; }));
  auto got = host_parts_->mouse->Messages();
  for (int i = 0; i < 20; ++i) {
    if (i % 2) {
      EXPECT_EQ(got[i].mouse_message().delta_x(), i);
    } else {
      EXPECT_EQ(got[i].keyboard_message().scan_code(), static_cast<uint32_t>(i));
    }
  }

  // Host -> viewer: cursor visibility and clipboard.
  host_->OnCursorVisibilityChanged(false);
  remoting_proto::ControlMessage clip;
  clip.mutable_clipboard_message()->set_data("from host");
  ASSERT_TRUE(WaitUntil([&] { return host_->data_channel() != nullptr; }));
  host_->data_channel()->Send(clip);
  EXPECT_TRUE(WaitUntil([&] { return viewer_parts_->cursor->IsCursorCaptureRequired(); }));
  EXPECT_TRUE(WaitUntil([&] { return viewer_parts_->clipboard->texts().size() == 1; }));

  // The viewer's bitrate setting changes the video sender only; a peer's
  // out-of-range request is bounded; garbage is logged and dropped.
  auto video_max = [&](bool video_sender) -> absl::optional<int> {
    for (const auto& sender : host_->peer_connection()->GetSenders()) {
      if ((sender->media_type() == cricket::MEDIA_TYPE_VIDEO) != video_sender) continue;
      auto p = sender->GetParameters();
      if (p.encodings.empty()) return absl::nullopt;
      return p.encodings[0].max_bitrate_bps;
    }
    return absl::nullopt;
  };
  UserConfig config;
  config.max_bitrate = 5;
  viewer_->OnUserConfigChanged(config);
  EXPECT_TRUE(WaitUntil([&] { return video_max(true) == 5000000; }));
  for (const auto& sender : host_->peer_connection()->GetSenders()) {
    auto p = sender->GetParameters();
    ASSERT_FALSE(p.encodings.empty());
    if (sender->media_type() == cricket::MEDIA_TYPE_VIDEO) {
      EXPECT_EQ(p.encodings[0].min_bitrate_bps, 2148000);
    } else {
      EXPECT_FALSE(p.encodings[0].max_bitrate_bps.has_value()) << "audio keeps its own";
    }
  }
  // A peer's request is held between the encodings' minimum and the most
  // the viewer's settings offer; that is also the estimate's ceiling.
  // Each applied value differs from the one before, or the request is out
  // of range and says so.
  const std::pair<uint32_t, int> requests[] = {
      {3000000, 3000000},  {1000, 2148000},       {48000000, 48000000},
      {UINT32_MAX, 48000000}, {2148000, 2148000}, {48000001, 48000000},
  };
  for (const auto& [requested, applied] : requests) {
    SCOPED_TRACE(requested);
    remoting_proto::ControlMessage request;
    request.mutable_bitrate_request_message()->set_bitrate_bps(requested);
    channel->Send(request);
    if (static_cast<int64_t>(requested) != applied) {
      EXPECT_TRUE(log_.WaitFor("Bitrate request of " + std::to_string(requested) +
                               " bps out of range, using " + std::to_string(applied) + " bps"));
    }
    EXPECT_TRUE(WaitUntil([&] { return video_max(true) == applied; }));
  }
  remoting_proto::ControlMessage feedback;
  feedback.mutable_decoder_feedback_message()->set_max_decode_duration_ms(1ull << 60);
  viewer_->raw->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer("\xff\xff\xff\xff", 4), true));
  EXPECT_TRUE(log_.WaitFor("Parsing control message failed"));
  channel->Send(feedback);
  EXPECT_TRUE(WaitUntil([&] { return host_parts_->capture->max_fps_duration() == 40; }));

  // The viewer's disconnect ends the host; the viewer follows on its
  // connection's end.
  viewer_->OnGuiDisconnect();
  EXPECT_TRUE(log_.WaitFor("Disconnect requested"));
  EXPECT_TRUE(WaitUntil([&] { return host_ends_ > 0; }));
  EXPECT_EQ(viewer_ends_, 0) << "waits for the connection to end";
  host_.reset();  // the host process ends
  EXPECT_TRUE(WaitUntil([&] { return viewer_ends_ > 0; }, 40s));
}

// The host's own end (its core closing, whatever ended the host) reaches the
// viewer at once through the control channel's close: the viewer's side
// closes instead of failing once WebRTC gives up, the window stays until the
// user closes it, and closing it then does not wait on the connection.
TEST_F(CoreLoopbackTest, HostEndReachesTheViewerAtOnce) {
  ConnectBoth();
  ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
  ASSERT_TRUE(WaitUntil([&] {
    auto channel = viewer_->data_channel();
    return channel && channel->IsOpen();
  }, 30s));
  host_.reset();
  EXPECT_EQ(log_.Count("Control channel closed"), 1u) << "the host's close is confirmed";
  EXPECT_TRUE(log_.WaitFor("Host ended the session", 5s));
  EXPECT_TRUE(WaitUntil([&] {
    return viewer_->peer_connection()->peer_connection_state() == State::kClosed;
  }, 5s));
  EXPECT_EQ(viewer_ends_, 0) << "the viewer shows the end until closed";
  viewer_->OnGuiDisconnect();
  EXPECT_EQ(viewer_ends_, 1);
  EXPECT_EQ(log_.Count("Connection state changed: failed"), 0u);
}

// A connection that goes without the host's end (its peer connection
// closes under an open control channel, so the association is aborted, as
// when a lost network ends in an abort): the viewer fails the session
// instead of taking it for the host's end.
TEST_F(CoreLoopbackTest, ControlChannelTornDownIsALostConnection) {
  ConnectBoth();
  ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
  ASSERT_TRUE(WaitUntil([&] {
    auto channel = viewer_->data_channel();
    return channel && channel->IsOpen();
  }, 30s));
  host_->peer_connection()->Close();
  EXPECT_TRUE(log_.WaitFor("Control channel lost", 10s));
  EXPECT_TRUE(log_.WaitFor("Connection state changed: failed", 5s));
  EXPECT_EQ(log_.Count("Host ended the session"), 0u);
  EXPECT_FALSE(viewer_->data_channel()->ClosedInOrder());
  EXPECT_EQ(viewer_ends_, 0) << "the viewer shows the failure until closed";
  viewer_->OnGuiDisconnect();
  EXPECT_EQ(viewer_ends_, 1);
}

// "Disconnect" pressed while connecting, before the viewer has the channel,
// and the channel is already open when it comes: the request still goes out
// and ends the host.
TEST_F(CoreLoopbackTest, DisconnectBeforeTheChannelCameStillReachesTheHost) {
  viewer_->hold = true;
  ConnectBoth();
  ASSERT_TRUE(WaitUntil([&] {
    return viewer_->arrived_on != nullptr && viewer_->raw &&
           viewer_->raw->state() == webrtc::DataChannelInterface::kOpen;
  }, 30s));
  ASSERT_EQ(viewer_->data_channel(), nullptr);
  viewer_->OnGuiDisconnect();
  EXPECT_EQ(viewer_ends_, 0) << "waits for the connection to end";
  viewer_->Release();
  EXPECT_TRUE(log_.WaitFor("Disconnect requested"));
  EXPECT_TRUE(WaitUntil([&] { return host_ends_ > 0; }));
  host_.reset();
  EXPECT_TRUE(WaitUntil([&] { return viewer_ends_ > 0; }, 40s));
}

// Anyone who can publish on the session's topic can send the host
// candidates and handshakes while it waits for its viewer. A flood of
// 100,000 candidates and 10,000 handshakes is taken only up to the limits
// and leaves a few log lines; the viewer joining afterwards still connects.
TEST_F(CoreLoopbackTest, AFloodOfCandidatesAndHandshakesLeavesTheHostBoundedAndConnecting) {
  host_->Connect("s1", Token(), "app", "", "relay");
  ASSERT_TRUE(log_.WaitFor("Local offer sent"));
  const size_t lines_before = log_.Lines().size();
  remoting_proto::SignalingMessage handshake;
  handshake.mutable_handshake()->set_protocol_version(2);
  const std::string handshake_payload = handshake.SerializeAsString();
  size_t candidates = 0;
  // As the broker client delivers them: one message after the other.
  for (int m = 0; m < 1000; ++m) {
    remoting_proto::SignalingMessage message;
    for (int i = 0; i < 100; ++i, ++candidates) {
      remoting_proto::CandidateMessage* c = message.add_candidates();
      c->set_sdp_mid("0");
      c->set_sdp("candidate:" + std::to_string(candidates) + " 1 udp 2122260223 127.0.0.1 " +
                 std::to_string(20000 + candidates % 40000) + " typ host");
    }
    host_->OnSignalingMessage(message.SerializeAsString());
    for (int h = 0; h < 10; ++h) host_->OnSignalingMessage(handshake_payload);
  }

  viewer_->Connect("s1", Token(), "app", "", "relay");
  host_parts_->channel->set_peer(viewer_parts_->channel);
  viewer_parts_->channel->set_peer(host_parts_->channel);
  ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
  EXPECT_EQ(host_ends_, 0);

  EXPECT_LE(log_.Count("Remote candidate received in unstable state, pushing candidate to queue"),
            RemoteCandidateQueue::kMaxCandidates);
  EXPECT_LE(log_.Count("Client handshake received after offer sent, resend"),
            static_cast<size_t>(SdpHandler::kMaxOfferResends));
  size_t offers = 0;
  for (const auto& m : host_parts_->channel->Sent()) offers += m.has_offer();
  EXPECT_LE(offers, 1u + SdpHandler::kMaxOfferResends);
  // Both sessions' own lines and a few per limit, against 110,000 messages.
  EXPECT_LT(log_.Lines().size() - lines_before, 3 * RemoteCandidateQueue::kMaxCandidates + 300);
  EXPECT_TRUE(log_.Contains("Remote ICE candidates dropped: "));
}

}  // namespace
}  // namespace remoting

namespace remoting {
namespace {

using namespace std::chrono_literals;
using velmora::test::WaitUntil;

class Picture : public VideoResourceBase {
 public:
  Picture() : VideoResourceBase(0, 16, 16) {}
};

// Decode times 10, 50, 20 before and after the data channel: feedback is
// remembered while there is no channel, then sent only when the window's
// maximum (capped at 40 ms) changes. A steady frame stream keeps the pacing
// thread's redraws away; they come back soon after the frames stop.
TEST_F(CoreLoopbackTest, DecoderFeedbackAndRenderPacing) {
  RecordingRenderer* renderer = viewer_parts_->renderer;
  ASSERT_NE(renderer, nullptr);
  ASSERT_TRUE(viewer_->InitWindow(nullptr));
  // Without any video the overlay is redrawn about every 17 ms.
  ASSERT_TRUE(WaitUntil([&] { return renderer->paced >= 5; }));

  Picture picture;
  viewer_->OnVideoFrame(&picture, 10);
  EXPECT_EQ(viewer_->last_decoder_feedback(), 10u);

  ConnectBoth();
  ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return viewer_->data_channel() != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] {
    return viewer_->raw && viewer_->raw->state() == webrtc::DataChannelInterface::kOpen;
  }));
  EXPECT_EQ(host_parts_->capture->max_fps_calls(), 0) << "feedback before the channel is not sent";

  viewer_->OnVideoFrame(&picture, 50);
  EXPECT_TRUE(WaitUntil([&] { return host_parts_->capture->max_fps_duration() == 40; }));
  viewer_->OnVideoFrame(&picture, 20);
  // A marker after the third frame: once it has arrived, so would have any
  // feedback sent before it.
  viewer_->OnVideoFrame(&picture, 10);
  EXPECT_EQ(viewer_->last_decoder_feedback(), 40u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host_parts_->capture->max_fps_calls(), 1);

  // A frame every 10 ms for half a second: no paced redraws meanwhile.
  const int paced_before = renderer->paced;
  for (int i = 0; i < 50; ++i) {
    viewer_->OnVideoFrame(&picture, 5);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(renderer->paced - paced_before, 1);
  const auto stopped = std::chrono::steady_clock::now().time_since_epoch().count();
  ASSERT_TRUE(WaitUntil([&] { return renderer->last_paced > stopped; }));
  // 50 ms after the last frame, with slack for a loaded machine.
  EXPECT_LT((renderer->last_paced - stopped) / 1000000, 250);
  EXPECT_GE(renderer->frames, 53);
  viewer_->TermWindow();
}

}  // namespace
}  // namespace remoting
