// The host's rate on real host and viewer peer connections built by the
// session's own factory, configuration and offer/answer code: when the
// bandwidth estimate is logged, how fast it finds a clean loopback link, and
// what WebRTC's adaptation asks of the host's video source.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <limits>
#include <thread>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "logging/rtc_event_log/events/rtc_event_bwe_update_delay_based.h"
#include "logging/rtc_event_log/events/rtc_event_bwe_update_loss_based.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate_log.h"
#include "remoting/src/remoting_impl/webrtc/bitrate_setter.h"
#include "remoting/src/remoting_impl/webrtc/dummy_video_source.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "remoting/src/remoting_impl/webrtc/testing/passthrough_video_codec.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using remoting::testing::LogCapture;
using velmora::test::WaitUntil;
using velmora::test::RunCommand;

// Records what the event log passed on.
class RecordingEventLog : public webrtc::RtcEventLog {
 public:
  explicit RecordingEventLog(std::vector<webrtc::RtcEvent::Type>* types) : types_(types) {}
  bool StartLogging(std::unique_ptr<webrtc::RtcEventLogOutput>, int64_t) override { return true; }
  void StopLogging() override {}
  void Log(std::unique_ptr<webrtc::RtcEvent> event) override { types_->push_back(event->GetType()); }

 private:
  std::vector<webrtc::RtcEvent::Type>* types_;
};

TEST(BandwidthEstimateLogTest, LogsMovesOfATenthOrMore) {
  struct Step {
    int64_t bps;
    bool logged;
  };
  const Step steps[] = {
      {300000, true},     // the first value
      {329000, false},    // +9.7 %
      {330000, true},     // +10 % of the last logged value
      {297500, false},    // -9.8 %
      {2285600, true},    // a probe's result
      {2100000, false},   // -8.1 %
      {20000000, true},   // the cap
      {18000000, true},   // -10 %
      {18000000, false},  // unchanged
  };
  LogCapture log;
  BandwidthEstimateReporter reporter;
  size_t lines = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bps);
    EXPECT_EQ(reporter.OnEstimate(step.bps), step.logged);
    if (step.logged) ++lines;
    EXPECT_EQ(log.Count("Bandwidth estimate: "), lines);
  }
  EXPECT_TRUE(log.Contains("Bandwidth estimate: 300 kbps (was 0 kbps)"));
  EXPECT_TRUE(log.Contains("Bandwidth estimate: 20000 kbps (was 2285 kbps)"));
}

TEST(BandwidthEstimateLogTest, WatchesTheTargetRateAndPassesEveryEventOn) {
  std::vector<webrtc::RtcEvent::Type> passed;
  LogCapture log;
  BandwidthEstimateEventLog event_log(std::make_unique<RecordingEventLog>(&passed));
  event_log.Log(std::make_unique<webrtc::RtcEventBweUpdateDelayBased>(
      5000000, webrtc::BandwidthUsage::kBwNormal));
  EXPECT_FALSE(log.Contains("Bandwidth estimate: "));
  event_log.Log(std::make_unique<webrtc::RtcEventBweUpdateLossBased>(4000000, 0, 100));
  EXPECT_TRUE(log.Contains("Bandwidth estimate: 4000 kbps (was 0 kbps)"));
  event_log.Log(nullptr);
  EXPECT_EQ(passed, (std::vector<webrtc::RtcEvent::Type>{
                        webrtc::RtcEvent::Type::BweUpdateDelayBased,
                        webrtc::RtcEvent::Type::BweUpdateLossBased}));
}

// The rates WebRTC gave the host's encoder, with their times.
struct RateRecord {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, uint32_t>> rates;

  void Add(uint32_t bps) {
    std::lock_guard<std::mutex> lock(mutex);
    rates.emplace_back(Clock::now(), bps);
  }
  std::vector<std::pair<Clock::time_point, uint32_t>> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return rates;
  }
};

// An encoder that spends what it is given, as a real one does: 60 frames a
// second, each the target's share in size, so the link really carries the
// rate that the estimate allows.
class RateSpendingEncoder : public remoting::testing::OpaqueTestEncoder {
 public:
  explicit RateSpendingEncoder(RateRecord* record) : record_(record) {}
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frame_types) override {
    const auto now = Clock::now();
    if (last_frame_ && now - *last_frame_ < kFrameInterval) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
    last_frame_ = now;
    const bool key = TakeKeyFrame(frame_types);
    const size_t size = std::max<size_t>(100, target_bps_ / 8 / kFramesPerSecond);
    std::vector<uint8_t> payload(size, 0x5a);
    Deliver(frame, payload, key);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  void SetRates(const RateControlParameters& parameters) override {
    target_bps_ = parameters.target_bitrate.get_sum_bps();
    record_->Add(target_bps_);
  }
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.supports_native_handle = true;
    info.implementation_name = "RateSpending";
    return info;
  }

 private:
  static constexpr int kFramesPerSecond = 60;
  static constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFramesPerSecond);
  RateRecord* const record_;
  std::optional<Clock::time_point> last_frame_;
  uint32_t target_bps_ = 0;
};

class RateSpendingEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  explicit RateSpendingEncoderFactory(RateRecord* record) : record_(record) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat(testing::kPassthroughCodecName)};
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<RateSpendingEncoder>(record_);
  }

 private:
  RateRecord* const record_;
};

// A host whose encoder spends its rate, and the session's own viewer (a
// receive-only end made by the session's factory), connected over loopback.
class RateSpendingSession {
 public:
  RateSpendingSession() : host_(true, HostMedia(&record_)), viewer_(false) {
    host_.channel().set_peer(&viewer_.channel());
    viewer_.channel().set_peer(&host_.channel());
  }
  ~RateSpendingSession() {
    host_.channel().set_peer(nullptr);
    viewer_.channel().set_peer(nullptr);
    host_.RunOnSignalingThread([] {});
    viewer_.RunOnSignalingThread([] {});
  }

  bool Connect() {
    viewer_.StartHandshake();
    host_.StartOffer();
    return host_.WaitConnected() && viewer_.WaitConnected();
  }

  // The time of the first non-zero rate: media flows from then on.
  std::optional<Clock::time_point> FirstRate() {
    for (const auto& [at, bps] : record_.Get()) {
      if (bps > 0) return at;
    }
    return std::nullopt;
  }
  std::optional<Clock::time_point> FirstAtLeast(uint32_t threshold_bps) {
    for (const auto& [at, bps] : record_.Get()) {
      if (bps >= threshold_bps) return at;
    }
    return std::nullopt;
  }
  // The rates given after `from`, oldest first.
  std::vector<uint32_t> RatesAfter(Clock::time_point from) {
    std::vector<uint32_t> result;
    for (const auto& [at, bps] : record_.Get()) {
      if (at > from) result.push_back(bps);
    }
    return result;
  }
  uint32_t Highest() {
    uint32_t top = 0;
    for (const auto& [at, bps] : record_.Get()) top = std::max(top, bps);
    return top;
  }
  // The host's handling of the viewer's bitrate request.
  void ApplyRequest(uint32_t bitrate_bps) {
    host_.RunOnSignalingThread([&] {
      BitrateSetter::SetBitrate(host_.pc()->GetSenders(), SdpHandler::kMinBitrateBps, bitrate_bps);
      BitrateSetter::SetEstimateRange(host_.pc(), BitrateSetter::kEstimateMinBitrateBps,
                                      std::nullopt, bitrate_bps);
    });
  }

  // The time-weighted mean of the rate over [from, to].
  double MeanRate(Clock::time_point from, Clock::time_point to) {
    double sum = 0;
    Clock::time_point at = from;
    uint32_t rate = RateAt(from);
    for (const auto& [when, bps] : record_.Get()) {
      if (when <= from) continue;
      if (when >= to) break;
      sum += static_cast<double>(rate) * std::chrono::duration<double>(when - at).count();
      at = when;
      rate = bps;
    }
    sum += static_cast<double>(rate) * std::chrono::duration<double>(to - at).count();
    return sum / std::chrono::duration<double>(to - from).count();
  }
  // The rate in force at `at`.
  uint32_t RateAt(Clock::time_point at) {
    uint32_t rate = 0;
    for (const auto& [when, bps] : record_.Get()) {
      if (when <= at) rate = bps;
    }
    return rate;
  }

 private:
  static PeerConnectionFactoryMedia HostMedia(RateRecord* record) {
    PeerConnectionFactoryMedia media;
    media.video_encoder_factory = std::make_unique<RateSpendingEncoderFactory>(record);
    return media;
  }

  RateRecord record_;
  testing::TestPeer host_;
  testing::TestPeer viewer_;
};

// On a clean link the viewer's transport-wide feedback lets the host's
// probes complete, and the target rate climbs from its floor to the cap
// (20 Mbit/s) within 3 s of the first media and stays there.
TEST(BandwidthEstimateLoopbackTest, TheTargetRateReachesTheCapOnACleanLink) {
  LogCapture log;
  RateSpendingSession session;
  ASSERT_TRUE(session.Connect());

  constexpr uint32_t kReached = 15000000;
  ASSERT_TRUE(WaitUntil([&] { return session.FirstRate().has_value(); }, 20s));
  // Without the viewer's feedback the target never leaves its floor of
  // about 2.1 Mbit/s; without a maximum for the estimate its probes stop at
  // 5 Mbit/s and it then creeps up for 15 s or more. Counted from the first
  // media, not from the set-up, which a busy machine may slow down.
  const auto first = *session.FirstRate();
  WaitUntil([&] { return session.FirstAtLeast(kReached).has_value(); }, 3s);
  const auto reached = session.FirstAtLeast(kReached);
  ASSERT_TRUE(reached.has_value() && *reached - first <= 3s)
      << "3 s after the first media the target rate had reached " << session.Highest()
      << " bps at most";

  // It stays there while the encoder spends it: over the next 3 s it is
  // there on the whole, where a starved machine may dip for a moment.
  const auto staying = Clock::now();
  std::this_thread::sleep_for(3s);
  EXPECT_GE(session.MeanRate(staying, Clock::now()), kReached);
  EXPECT_TRUE(log.Contains("Bandwidth estimate: "));

  // The viewer asks for less, and then for the cap again; the host applies
  // each request as its core does. The target keeps below the request, and
  // climbs back when the maximum rises.
  constexpr uint32_t kRequested = 8000000;
  session.ApplyRequest(kRequested);
  EXPECT_TRUE(WaitUntil([&] { return session.RateAt(Clock::now()) <= kRequested; }, 10s));
  const auto lowered = Clock::now();
  std::this_thread::sleep_for(1s);
  for (uint32_t bps : session.RatesAfter(lowered)) EXPECT_LE(bps, kRequested);
  session.ApplyRequest(20000000);
  EXPECT_TRUE(WaitUntil([&] { return session.RateAt(Clock::now()) >= kReached; }, 10s))
      << "after the maximum rose again the target stayed at " << session.RateAt(Clock::now())
      << " bps";
}

// The narrow link: loopback through a token bucket of 8 Mbit/s that drops
// what waits longer than 30 ms.
constexpr uint32_t kBottleneckBps = 8000000;
const std::vector<std::string> kBottleneckQdisc = {
    "tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "8mbit", "burst", "32kb",
    "latency", "30ms"};
constexpr char kInBottleneck[] = "VELMORA_TEST_IN_BOTTLENECK";

// Under a real bottleneck the estimate follows the link: the probes measure
// it, and the target settles near it and not above it. The case runs again
// in a network namespace of its own, whose loopback only it uses, so that
// the narrow link slows no other test.
TEST(BandwidthEstimateLoopbackTest, TheTargetRateFollowsABottleneck) {
  if (!std::getenv(kInBottleneck)) {
    std::vector<std::string> probe = {"unshare", "-n", "sh", "-c",
                                      "ip link set lo up && exec \"$@\"", "probe"};
    probe.insert(probe.end(), kBottleneckQdisc.begin(), kBottleneckQdisc.end());
    if (RunCommand(probe) != 0) {
      GTEST_SKIP() << "no private network namespace or no token-bucket qdisc here";
    }
    const std::string self = velmora::test::ExecutableDir() + "/bandwidth_estimate_test";
    EXPECT_EQ(RunCommand({"unshare", "-n", self,
                   "--gtest_filter=BandwidthEstimateLoopbackTest.TheTargetRateFollowsABottleneck"},
                  {std::string(kInBottleneck) + "=1"}),
              0);
    return;
  }
  ASSERT_EQ(RunCommand({"ip", "link", "set", "lo", "up"}), 0);
  ASSERT_EQ(RunCommand(kBottleneckQdisc), 0);

  RateSpendingSession session;
  ASSERT_TRUE(session.Connect());
  ASSERT_TRUE(WaitUntil([&] { return session.FirstRate().has_value(); }, 20s));
  const auto first = *session.FirstRate();
  // The first probes are short enough to pass in the bucket's burst and
  // overshoot for a moment; the delay and the loss behind the bucket pull
  // the estimate back within a second, and from then on it saws around the
  // link as it looks for more.
  std::this_thread::sleep_until(first + 6s);
  const auto settled = Clock::now();
  std::this_thread::sleep_for(8s);
  const auto end = Clock::now();
  const double mean_bps = session.MeanRate(settled, end);
  uint32_t top = session.RateAt(settled);
  for (uint32_t bps : session.RatesAfter(settled)) top = std::max(top, bps);
  std::printf("under an 8 Mbit/s link: mean target %.0f bps, highest %u bps, %u bps at most ever\n",
              mean_bps, top, session.Highest());
  // The encoder's share stays below the link on the whole (the estimate
  // counts the packets' overhead, the audio and the error protection too)
  // and is well above the floor of 2.1 Mbit/s (a busy machine's jitter
  // looks like queueing to the delay-based estimate, so it may use only
  // about half the link there). The tops of the saw are not bounded: a
  // periodic probe may pass in the bucket's burst again.
  EXPECT_LE(mean_bps, kBottleneckBps);
  EXPECT_GE(mean_bps, kBottleneckBps * 3 / 8);
}


// The host's placeholder source, with the wants WebRTC gave it.
class WantsRecordingSource : public DummyVideoSource {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lowest_max_framerate_ = std::min(lowest_max_framerate_, wants.max_framerate_fps);
      lowest_max_pixels_ = std::min(lowest_max_pixels_, wants.max_pixel_count);
    }
    DummyVideoSource::AddOrUpdateSink(sink, wants);
  }
  int lowest_max_framerate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lowest_max_framerate_;
  }
  int lowest_max_pixels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lowest_max_pixels_;
  }

 private:
  std::mutex mutex_;
  int lowest_max_framerate_ = std::numeric_limits<int>::max();
  int lowest_max_pixels_ = std::numeric_limits<int>::max();
};

// Like the host's encoder: each call waits for the screen's next picture
// (a 60 Hz screen here), then spends a few milliseconds encoding it, and
// says it is a software encoder. It keeps pace with the screen.
class ScreenPacedEncoder : public remoting::testing::OpaqueTestEncoder {
 public:
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frame_types) override {
    const auto now = Clock::now();
    if (next_picture_ > now) std::this_thread::sleep_until(next_picture_);
    next_picture_ = std::max(now, next_picture_) + kScreenInterval;
    std::this_thread::sleep_for(4ms);
    const bool key = TakeKeyFrame(frame_types);
    const std::vector<uint8_t> payload(1000, 0);
    Deliver(frame, payload, key);
    ++encoded;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  void SetRates(const RateControlParameters&) override {}
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.supports_native_handle = true;
    info.is_hardware_accelerated = false;
    info.implementation_name = "ScreenPaced";
    return info;
  }
  static inline std::atomic<int> encoded{0};

 private:
  static constexpr auto kScreenInterval = std::chrono::microseconds(16667);
  Clock::time_point next_picture_{};
};

class ScreenPacedEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat(testing::kPassthroughCodecName)};
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<ScreenPacedEncoder>();
  }
};

// WebRTC's overuse detector takes the host encoder's wait for the screen
// for work, so it would ask for a lower frame rate on an idle machine. The
// session asks it for nothing: the encoder paces itself on the screen, and
// a host that cannot keep up encodes fewer pictures by itself.
TEST(FrameRateAdaptationLoopbackTest, WebRtcAsksForNoLowerFrameRateWhileTheEncoderKeepsPace) {
  PeerConnectionFactoryMedia host_media;
  host_media.video_encoder_factory = std::make_unique<ScreenPacedEncoderFactory>();
  testing::TestPeer host(true, std::move(host_media));
  testing::TestPeer viewer(false);
  host.channel().set_peer(&viewer.channel());
  viewer.channel().set_peer(&host.channel());
  auto source = rtc::make_ref_counted<WantsRecordingSource>();
  viewer.StartHandshake();
  host.StartOffer(source);
  ASSERT_TRUE(host.WaitConnected());
  ASSERT_TRUE(viewer.WaitConnected());
  ASSERT_TRUE(WaitUntil([] { return ScreenPacedEncoder::encoded > 30; }, 20s));
  // The overuse detector checks every few seconds.
  std::this_thread::sleep_for(12s);
  // 60: the codec's own maximum, not an adaptation.
  EXPECT_GE(source->lowest_max_framerate(), 60);
  EXPECT_EQ(source->lowest_max_pixels(), std::numeric_limits<int>::max());

  host.channel().set_peer(nullptr);
  viewer.channel().set_peer(nullptr);
  host.RunOnSignalingThread([] {});
  viewer.RunOnSignalingThread([] {});
}

}  // namespace
}  // namespace remoting
