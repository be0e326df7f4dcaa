/*
 * Runs a host and a viewer end inside one process and records what the logger prints, so a test
 * can drive a connection and wait for its outcome. A TestPeer builds its signaling thread,
 * factory, peer connection and SdpHandler in that order; StartOffer or StartHandshake then sets
 * the exchange going. Payloads from the other end hop to the peer's own signaling thread, where
 * they feed the SdpHandler and the candidate queue. What the callbacks leave for the test thread
 * is atomic or guarded by lock_, and the waits poll it every 10 ms.
 */
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "api/make_ref_counted.h"
#include "api/audio_options.h"
#include "remoting/src/remoting_impl/webrtc/host_media.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "remoting/src/remoting_impl/webrtc/testing/passthrough_video_codec.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"

namespace remoting::testing {

// LogCapture

class LogCapture::Buffer {
 public:
  // Called with the sink's mutex held, so the lock order is sink first, then buffer. Get takes the
  // buffer's lock alone, so reading lines does not hold up loggers that are writing to other
  // captures.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

namespace {

// The default logger's one sink for every capture. A logger's sink list must
// not change while other threads log through it, so this sink joins it once,
// while the program starts; captures come and go under the sink's own lock,
// which each line holds while it is handed out.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void Attach(LogCapture::Buffer* buffer) {
    std::lock_guard<std::mutex> guard(mutex_);
    captures_.push_back(buffer);
  }
  void Detach(LogCapture::Buffer* buffer) {
    std::lock_guard<std::mutex> guard(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), buffer), captures_.end());
  }

 protected:
  // The base sink calls this with mutex_ already locked; locking it again here would deadlock. The
  // payload is the bare message without time or level, and a view with a length, hence the copy by
  // size.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line(msg.payload.data(), msg.payload.size());
    for (LogCapture::Buffer* buffer : captures_) buffer->Add(line);
  }
  void flush_() override {}

 private:
  // Not owned. Each pointer stays valid from Attach to Detach, and the list is touched only under
  // mutex_.
  std::vector<LogCapture::Buffer*> captures_;
};

// The static is initialised once, on the first call, and shares ownership of the sink with the
// logger. Only the logger that is the default at that moment gets the sink.
CaptureSink& Captures() {
  static const std::shared_ptr<CaptureSink> sink = [] {
    auto made = std::make_shared<CaptureSink>();
    spdlog::default_logger()->sinks().push_back(made);
    return made;
  }();
  return *sink;
}

// Joins the logger before main(), while no thread logs yet.
[[maybe_unused]] const bool kCapturesJoined = (Captures(), true);

}  // namespace

LogCapture::LogCapture() : buffer_(std::make_unique<Buffer>()) { Captures().Attach(buffer_.get()); }

// Detach waits for a line being handed out, and buffer_ is freed only after this body, so no
// logging thread can write into a freed buffer.
LogCapture::~LogCapture() { Captures().Detach(buffer_.get()); }

std::vector<std::string> LogCapture::Lines() const { return buffer_->Get(); }

// Counts lines, not occurrences: for "ab", the lines "ab ab" and "cab" give 2.
size_t LogCapture::Count(const std::string& text) const {
  auto lines = Lines();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

// Looks before it checks the clock, so text already captured succeeds even with a zero timeout.
// Lines logged before the call count too.
bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Contains(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// TestPeer

namespace {
// The last argument 0 leaves a value already in the environment alone, so a run can override
// either setting from outside.
void PrepareLoopbackEnvironment() {
  // Keep every packet on this machine: loopback candidates only matter
  // here, and the STUN server is a dead loopback port.
  setenv("VELMORA_ALLOW_LOOPBACK_ICE", "1", 0);
  setenv("VELMORA_STUN_URI", "stun:127.0.0.1:3478", 0);
}
}  // namespace

TestPeer::TestPeer(bool is_host) : TestPeer(is_host, PeerConnectionFactoryMedia()) {}

TestPeer::TestPeer(bool is_host, PeerConnectionFactoryMedia media) : is_host_(is_host) {
  PrepareLoopbackEnvironment();
  // WebRTC's own logging goes to stderr; keep only its errors.
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  // OnSignalingMessage posts to signaling_thread_, so no payload may arrive before the next
  // statement has run. LoopbackPair joins the channels only once both peers are built.
  channel_.SetObserver(this);
  signaling_thread_ = CreateSignalingThread();
  // Only the sending codec of the host and the receiving codec of the viewer are filled in, as
  // video flows one way. This must come before `media` is moved into the factory.
  if (is_host && !media.video_encoder_factory) {
    media.video_encoder_factory = CreatePassthroughEncoderFactory();
  } else if (!is_host && !media.video_decoder_factory) {
    media.video_decoder_factory = CreatePassthroughDecoderFactory();
  }
  factory_ = CreatePCFactory(signaling_thread_.get(), is_host, std::move(media));
  pc_ = CreatePeerConnection(factory_.get(), CreateRTCConfiguration(StunServerUri()), this);
  sdp_ = std::make_unique<SdpHandler>(pc_.get(), &channel_, is_host, signaling_thread_.get());
}

// The observer goes first, so no new payload is posted. The teardown then runs on the signaling
// thread behind the tasks already queued there, and drops sdp_ before the peer connection it
// points to, and that before its factory. The last reset matters only when there was no signaling
// thread.
TestPeer::~TestPeer() {
  channel_.SetObserver(nullptr);
  if (signaling_thread_) {
    signaling_thread_->BlockingCall([this] {
      sdp_.reset();
      {
        std::lock_guard<std::mutex> guard(lock_);
        proxy_.reset();
      }
      if (pc_) pc_->Close();
      pc_ = nullptr;
      factory_ = nullptr;
    });
    signaling_thread_->Stop();
  }
  sdp_.reset();
}

void TestPeer::StartOffer(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> video_source) {
  // The data channel and both tracks are added before the offer is asked for, because an offer
  // describes only what the connection holds when it is made.
  auto proxy = DataChannelProxy::Create(CreateSessionDataChannel(pc_.get()),
                                        signaling_thread_.get());
  proxy->AddObserver(this);
  {
    std::lock_guard<std::mutex> guard(lock_);
    proxy_ = proxy;
  }
  video_source_ = video_source;
  if (!video_source_) video_source_ = rtc::make_ref_counted<DummyVideoSource>();
  AddHostVideoTrack(factory_.get(), pc_.get(), video_source_.get());
  auto audio_source = factory_ ? factory_->CreateAudioSource(cricket::AudioOptions()) : nullptr;
  AddHostAudioTrack(factory_.get(), pc_.get(), audio_source.get());
  // Posted rather than awaited: StartOffer returns before the offer exists, so callers follow up
  // with WaitConnected or a log line.
  signaling_thread_->PostTask([this] {
    if (sdp_) sdp_->CreateOffer(SdpHandler::OfferAnswerOptions());
  });
}

// Only kConnected ends the wait early; a failed connection still runs to the timeout.
bool TestPeer::WaitConnected(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (state_ != webrtc::PeerConnectionInterface::PeerConnectionState::kConnected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void TestPeer::RunOnSignalingThread(const std::function<void()>& task) {
  signaling_thread_->BlockingCall([&] { task(); });
}

std::vector<remoting_proto::ControlMessage> TestPeer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

std::shared_ptr<DataChannelProxy> TestPeer::proxy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxy_;
}

// Runs on the sender's thread, so the payload is copied into the task and outlives this call.
void TestPeer::OnSignalingMessage(const std::string& payload) {
  signaling_thread_->PostTask([this, payload] { HandleSignalingMessage(payload); });
}

// One message may carry several parts. Descriptions are handled before candidates, since a peer
// connection accepts a remote candidate only once it has a remote description. A refusal skips the
// candidates, and TakeFromMessage decides how many of the rest are used, counted from the first.
void TestPeer::HandleSignalingMessage(const std::string& payload) {
  if (!sdp_) return;  // the peer is going
  remoting_proto::SignalingMessage message;
  if (!message.ParseFromString(payload)) {
    spdlog::info("Signaling message parsing failed");
    return;
  }
  if (message.has_handshake()) sdp_->OnRemoteHandshake(message.handshake());
  if (message.has_offer()) sdp_->OnRemoteOffer(message.offer());
  if (message.has_answer()) sdp_->OnRemoteAnswer(message.answer());
  if (message.has_connection_refused()) return;
  const size_t taken = candidate_queue_.TakeFromMessage(message.candidates_size());
  for (size_t i = 0; i < taken; ++i) {
    candidate_queue_.OnRemoteIceCandidate(pc_.get(), message.candidates(static_cast<int>(i)));
  }
}

// Once offer and answer are both applied the state returns to stable, and candidates that came too
// early can be added.
void TestPeer::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) {
  if (state == webrtc::PeerConnectionInterface::kStable) candidate_queue_.Drain(pc_.get());
}

// Fires on the end that did not create the channel, here the viewer. The observer is added before
// proxy_ is published, so a test that sees a proxy knows its messages are already being recorded.
void TestPeer::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  auto proxy = DataChannelProxy::Create(channel, signaling_thread_.get());
  proxy->AddObserver(this);
  std::lock_guard<std::mutex> guard(lock_);
  proxy_ = proxy;
}

// The mid and the line index travel with the candidate text, so the other end can tell which media
// section it belongs to.
void TestPeer::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  std::string line;
  if (!candidate || !candidate->ToString(&line) || line.empty()) return;
  sdp_->OnIceCandidate(candidate->sdp_mid(), candidate->sdp_mline_index(), line);
}

void TestPeer::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  state_ = state;
}

void TestPeer::OnMessage(const remoting_proto::ControlMessage& message) {
  std::lock_guard<std::mutex> guard(lock_);
  received_.push_back(message);
}

LoopbackPair::LoopbackPair() {
  host.channel().set_peer(&viewer.channel());
  viewer.channel().set_peer(&host.channel());
}

// Both links are cut before either wait. Payloads are delivered on the sender's thread, so an
// empty task that has run there proves earlier deliveries are over; only then are the viewer and,
// after it, the host destroyed.
LoopbackPair::~LoopbackPair() {
  host.channel().set_peer(nullptr);
  viewer.channel().set_peer(nullptr);
  // Let a delivery already under way on either signaling thread finish.
  host.RunOnSignalingThread([] {});
  viewer.RunOnSignalingThread([] {});
}

}  // namespace remoting::testing
