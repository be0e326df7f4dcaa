// The encoder adapter, factory and selector over a scripted capture and a
// scripted hardware encoder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>

#include "api/video/i420_buffer.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "remoting/src/remoting_impl/video_encoders/video_capture_encoder.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_factory.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "platform/video_codec/fake_compression_session.h"
#include "system_wrappers/include/clock.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

using webrtc::VideoFrameType;

// Hands out one picture, or the scripted statuses first.
class ScriptedCapture : public VideoCaptureInterface {
 public:
  ScriptedCapture()
      : image_(video_buffers::PixelBufferRef::Adopt(
            video_buffers::PixelBuffer::Create(64, 64, video_buffers::PixelFormat::kNV12))) {}
  void SetMaxFpsDuration(uint64_t) override {}
  uint8_t Capture(video_buffers::PixelBuffer** image) override {
    ++captures;
    uint8_t status = kCaptureOk;
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    *image = status == kCaptureOk ? image_.get() : nullptr;
    return status;
  }
  void Release() override { ++releases; }
  std::deque<uint8_t> statuses;
  int captures = 0;
  int releases = 0;

 private:
  video_buffers::PixelBufferRef image_;
};

struct EncoderScript {
  std::deque<uint8_t> results;   // Encode results; kEncoded once empty
  std::deque<bool> idr_outputs;  // whether each output is an IDR; follows the request once empty
  bool init_ok = true;
  int created = 0;
  std::vector<bool> key_requests;
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  std::vector<VideoCodecType> inits;
};

class ScriptedEncoder : public VideoEncoderInterface {
 public:
  explicit ScriptedEncoder(EncoderScript* script) : s_(script) { ++s_->created; }
  bool Init(const VideoCodecType& type) override {
    s_->inits.push_back(type);
    return s_->init_ok;
  }
  void* GetDevice() override { return nullptr; }
  uint8_t Encode(void*, bool key_frame, uint8_t** data, size_t* size, uint32_t* qp) override {
    s_->key_requests.push_back(key_frame);
    uint8_t result = kEncoded;
    if (!s_->results.empty()) {
      result = s_->results.front();
      s_->results.pop_front();
    }
    if (result != kEncoded) return result;
    bool idr = key_frame;
    if (!s_->idr_outputs.empty()) {
      idr = s_->idr_outputs.front();
      s_->idr_outputs.pop_front();
    }
    // An H.264 slice: IDR (type 5) or not (type 1).
    out_ = {0, 0, 0, 1, static_cast<uint8_t>(idr ? 0x65 : 0x41), 0x88, 0x80};
    *data = out_.data();
    *size = out_.size();
    *qp = 27;
    return kEncoded;
  }
  void ReleaseFrame() override { out_.clear(); }
  void SetRates(uint32_t kbps, uint32_t fps) override { s_->rates.emplace_back(kbps, fps); }
  std::string GetImplementationName() override { return "VideoToolbox"; }

 private:
  EncoderScript* s_;
  std::vector<uint8_t> out_;
};

class Sink : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo* info) override {
    images.push_back(image);
    infos.push_back(*info);
    return Result(error);
  }
  std::vector<webrtc::EncodedImage> images;
  std::vector<webrtc::CodecSpecificInfo> infos;
  Result::Error error = Result::OK;
};

webrtc::VideoFrame Placeholder(uint32_t rtp) {
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(webrtc::I420Buffer::Create(16, 16))
      .set_timestamp_rtp(rtp)
      .build();
}

const std::vector<VideoFrameType> kDelta{VideoFrameType::kVideoFrameDelta};
const std::vector<VideoFrameType> kKey{VideoFrameType::kVideoFrameKey};

class VideoCaptureEncoderTest : public ::testing::Test {
 protected:
  VideoCaptureEncoderTest() {
    encoder_.RegisterEncodeCompleteCallback(&sink_);
  }
  int32_t Encode(const std::vector<VideoFrameType>& types = kDelta, uint32_t rtp = 90) {
    return encoder_.Encode(Placeholder(rtp), &types);
  }
  webrtc::VideoEncoder::RateControlParameters Rates(uint32_t bps) {
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, bps);
    return webrtc::VideoEncoder::RateControlParameters(allocation, 30.0);
  }

  velmora::test::LogCapture log_;
  std::shared_ptr<ScriptedCapture> capture_ = std::make_shared<ScriptedCapture>();
  EncoderScript script_;
  Sink sink_;
  VideoCaptureEncoder encoder_{VideoCodecType::kH264, capture_,
                               [this] { return std::make_unique<ScriptedEncoder>(&script_); }};
};

TEST_F(VideoCaptureEncoderTest, FirstEncodeCreatesTheEncoderAndSendsAKeyFrame) {
  EXPECT_EQ(encoder_.GetEncoderInfo().implementation_name, webrtc::VideoEncoder::EncoderInfo().implementation_name);
  ASSERT_EQ(Encode(kDelta, 1234), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.created, 1);
  EXPECT_EQ(script_.inits, std::vector<VideoCodecType>{VideoCodecType::kH264});
  EXPECT_EQ(script_.key_requests, std::vector<bool>{true});
  ASSERT_EQ(sink_.images.size(), 1u);
  const webrtc::EncodedImage& image = sink_.images[0];
  EXPECT_EQ(image._frameType, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(image.Timestamp(), 1234u);
  EXPECT_EQ(image.VideoFrameTrackingId(), absl::optional<uint16_t>(0));
  EXPECT_EQ(image.content_type_, webrtc::VideoContentType::SCREENSHARE);
  EXPECT_EQ(image.qp_, 27);
  EXPECT_EQ(image.size(), 7u);
  EXPECT_EQ(image._encodedWidth, 0u);
  EXPECT_EQ(image.playout_delay_, webrtc::VideoPlayoutDelay(0, 0));
  EXPECT_EQ(sink_.infos[0].codecType, webrtc::kVideoCodecH264);
  EXPECT_TRUE(sink_.infos[0].codecSpecific.H264.idr_frame);

  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.created, 1);
  EXPECT_EQ(sink_.images[1]._frameType, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(sink_.images[1].VideoFrameTrackingId(), absl::optional<uint16_t>(1));
  const auto info = encoder_.GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "VideoToolbox");
  EXPECT_TRUE(info.supports_native_handle);
  EXPECT_TRUE(info.has_trusted_rate_controller);
  EXPECT_TRUE(info.is_hardware_accelerated);
}

TEST_F(VideoCaptureEncoderTest, NoImageYetGivesNoOutputAndKeepsARequestedKeyFrame) {
  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  capture_->statuses = {VideoCaptureInterface::kCaptureNoImage,
                        VideoCaptureInterface::kCaptureNoImage};
  const int before = capture_->captures;
  EXPECT_EQ(Encode(kKey), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(capture_->captures - before, 2);
  EXPECT_TRUE(log_.Contains("Requested frame type keyframe"));
  // WebRTC asks for a delta next; the kept request makes it a key frame.
  ASSERT_EQ(Encode(kDelta), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.key_requests.back(), true);
  EXPECT_EQ(sink_.images.back()._frameType, VideoFrameType::kVideoFrameKey);
  // A second call that brings the image is used.
  capture_->statuses = {VideoCaptureInterface::kCaptureNoImage};
  EXPECT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.key_requests.back(), false);
}

TEST_F(VideoCaptureEncoderTest, FailuresAnswerTheirCodeAndMostMakeTheNextFrameKey) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int32_t code;
    const char* line;
    bool next_is_key;
  };
  const Case cases[] = {
      {"encoding failed", [&] { script_.results = {VideoEncoderInterface::kFailed}; },
       WEBRTC_VIDEO_CODEC_ENCODER_FAILURE, "Encoding failed", true},
      {"dropped frame", [&] { script_.results = {VideoEncoderInterface::kNoOutput}; },
       WEBRTC_VIDEO_CODEC_NO_OUTPUT, nullptr, false},
      {"no display",
       [&] { capture_->statuses = {VideoCaptureInterface::kCaptureNoDisplay,
                                   VideoCaptureInterface::kCaptureNoDisplay}; },
       WEBRTC_VIDEO_CODEC_ENCODER_FAILURE, "Capture failed, closing encoder", true},
      {"unauthorized",
       [&] { capture_->statuses = {VideoCaptureInterface::kCaptureDenied,
                                   VideoCaptureInterface::kCaptureDenied}; },
       WEBRTC_VIDEO_CODEC_ENCODER_FAILURE, "Video capture unauthorized, exiting", false},
      {"callback error", [&] { sink_.error = Sink::Result::ERROR_SEND_FAILED; },
       WEBRTC_VIDEO_CODEC_ERROR, "OnEncodedImage error: 1", false},
  };
  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(Encode(), c.code);
    if (c.line) {
      EXPECT_TRUE(log_.Contains(c.line)) << log_.Text();
    }
    sink_.error = Sink::Result::OK;
    ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(script_.key_requests.back(), c.next_is_key);
  }
}

TEST_F(VideoCaptureEncoderTest, AFailedInitDestroysTheEncoderAndTheNextFrameTriesAgain) {
  script_.init_ok = false;
  EXPECT_EQ(Encode(), WEBRTC_VIDEO_CODEC_ENCODER_FAILURE);
  EXPECT_TRUE(log_.Contains("Video encoder init failed"));
  script_.init_ok = true;
  EXPECT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.created, 2);
  EXPECT_EQ(script_.key_requests, std::vector<bool>{true});
}

TEST_F(VideoCaptureEncoderTest, AGoneCaptureClosesTheEncoder) {
  VideoCaptureEncoder orphan(VideoCodecType::kH265, std::weak_ptr<VideoCaptureInterface>(),
                             [this] { return std::make_unique<ScriptedEncoder>(&script_); });
  EXPECT_EQ(orphan.Encode(Placeholder(1), &kDelta), WEBRTC_VIDEO_CODEC_ENCODER_FAILURE);
  EXPECT_TRUE(log_.Contains("No capture specified, closing encoder"));
}

TEST_F(VideoCaptureEncoderTest, TheFrameTypeFollowsTheEncodersOutput) {
  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  script_.idr_outputs = {true, false};
  ASSERT_EQ(Encode(kDelta), WEBRTC_VIDEO_CODEC_OK);  // the encoder chose a key frame
  EXPECT_EQ(sink_.images.back()._frameType, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(sink_.infos.back().codecSpecific.H264.idr_frame);
  ASSERT_EQ(Encode(kKey), WEBRTC_VIDEO_CODEC_OK);  // asked, but not produced
  EXPECT_EQ(sink_.images.back()._frameType, VideoFrameType::kVideoFrameDelta);
  EXPECT_FALSE(sink_.infos.back().codecSpecific.H264.idr_frame);
}

TEST_F(VideoCaptureEncoderTest, RatesReachTheEncoderOnceItExistsAndOnlyWhenChanged) {
  encoder_.SetRates(Rates(2148000));
  EXPECT_TRUE(script_.rates.empty());
  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  encoder_.SetRates(Rates(2148000));
  ASSERT_EQ(script_.rates.size(), 1u);
  EXPECT_EQ(script_.rates[0].first, 2100u);
  EXPECT_EQ(script_.rates[0].second, 60u);  // the meter has no value yet
  EXPECT_TRUE(log_.Contains("Bitrate: 2100kbps@60"));
  encoder_.SetRates(Rates(2149999));
  EXPECT_EQ(script_.rates.size(), 1u);
}

// With the real hardware-encoder class over a scripted session: an output
// that misses the wait goes out with the next Encode, stamped with its own
// picture's RTP time and capture time, not those of the picture that was
// captured meanwhile (and never encoded).
TEST(VideoCaptureEncoderLateOutput, ALateOutputKeepsItsOwnTimes) {
  video_codec::FakeCompressionBackend fake;
  auto capture = std::make_shared<ScriptedCapture>();
  Sink sink;
  static constexpr std::chrono::milliseconds kWait{300};
  VideoCaptureEncoder encoder(VideoCodecType::kH264, capture,
                              [] { return std::make_unique<VideoEncoderVideoToolbox>(kWait); });
  encoder.RegisterEncodeCompleteCallback(&sink);
  auto now_ms = [] { return webrtc::Clock::GetRealTimeClock()->TimeInMilliseconds(); };
  ASSERT_EQ(encoder.Encode(Placeholder(1000), &kDelta), WEBRTC_VIDEO_CODEC_OK);
  video_codec::FakeCompressionBackend::Step late;
  late.delay_ms = 450;  // past one wait, within two
  fake.Push(late);
  const int64_t second_start = now_ms();
  EXPECT_EQ(encoder.Encode(Placeholder(2000), &kDelta), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  const int64_t third_start = now_ms();
  ASSERT_EQ(encoder.Encode(Placeholder(3000), &kDelta), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder.Encode(Placeholder(4000), &kDelta), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink.images.size(), 3u);
  EXPECT_EQ(sink.images[0].Timestamp(), 1000u);
  EXPECT_EQ(sink.images[1].Timestamp(), 2000u) << "the late picture's own RTP time";
  EXPECT_GE(sink.images[1].capture_time_ms_, second_start);
  EXPECT_LE(sink.images[1].capture_time_ms_, third_start);
  EXPECT_EQ(sink.images[2].Timestamp(), 4000u);
  // The scripted session knows no quantiser: none is claimed.
  EXPECT_EQ(sink.images[1].qp_, -1);
}

TEST(VideoCaptureEncoderRates, Rounding) {
  const std::pair<uint64_t, uint32_t> bitrates[] = {
      {2148000, 2100}, {49999, 0}, {50000, 50}, {0, 0}, {20000000, 20000}};
  for (auto [bps, kbps] : bitrates) {
    EXPECT_EQ(VideoCaptureEncoder::BitrateKbps(bps), kbps) << bps;
  }
  const std::pair<double, uint32_t> rates[] = {{0.5, 5}, {0, 5}, {5.9, 5}, {6, 10}, {10, 10},
                                               {58, 60}, {60, 60}, {61, 65}};
  for (auto [fps, expected] : rates) {
    EXPECT_EQ(VideoCaptureEncoder::EncoderFrameRate(fps), expected) << fps;
  }
}

TEST_F(VideoCaptureEncoderTest, ReleaseStopsTheCaptureAndDropsTheCallback) {
  EXPECT_EQ(encoder_.Release(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(capture_->releases, 1);
  EXPECT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log_.Contains("Encode callback null"));
  EXPECT_TRUE(sink_.images.empty());
}

TEST_F(VideoCaptureEncoderTest, NetworkUpdatesAreLoggedWhenTheyChange) {
  encoder_.OnRttUpdate(0);
  encoder_.OnRttUpdate(12);
  encoder_.OnRttUpdate(12);
  encoder_.OnPacketLossRateUpdate(0.25f);
  encoder_.OnPacketLossRateUpdate(0.25f);
  EXPECT_EQ(log_.Count("RTT update: 12ms"), 1);
  EXPECT_FALSE(log_.Contains("RTT update: 0ms"));
  EXPECT_EQ(log_.Count("Packet loss rate update: 0.25"), 1);
}

// ---- Factory and selector

class ScopedEnv {
 public:
  ScopedEnv(const char* name, bool set) : name_(name) {
    if (set) {
      setenv(name, "", 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(VideoEncoderFactoryTest, OffersH265MainThenBothH264FormatsAndCreatesByName) {
  velmora::test::LogCapture log;
  auto capture = std::make_shared<ScriptedCapture>();
  {
    ScopedEnv env("DISABLE_H265", false);
    VideoEncoderFactory factory(capture, DefaultHardwareEncoderMaker(), true);
    const auto formats = factory.GetSupportedFormats();
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[0].name, "H265");
    EXPECT_EQ(formats[1].name, "H264");
    EXPECT_EQ(formats[1].parameters.at("profile-level-id"), "42e01f");
    EXPECT_EQ(formats[2].parameters.at("profile-level-id"), "42001f");

    EXPECT_EQ(factory.CreateVideoEncoder(webrtc::SdpVideoFormat("VP8")), nullptr);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_NE(factory.CreateVideoEncoder(formats[0]), nullptr);
    EXPECT_TRUE(log.Contains("Create encoder for type: 2"));
  }
  {
    ScopedEnv env("DISABLE_H265", true);
    VideoEncoderFactory factory(capture, DefaultHardwareEncoderMaker(), true);
    EXPECT_EQ(factory.GetSupportedFormats().size(), 2u);
  }
}

TEST(VideoEncoderFactoryTest, TheSelectorFallsBackAlongTheList) {
  velmora::test::LogCapture log;
  ScopedEnv env("DISABLE_H265", false);
  VideoEncoderFactory factory(std::make_shared<ScriptedCapture>(), DefaultHardwareEncoderMaker(), true);
  const auto formats = factory.GetSupportedFormats();
  auto selector = factory.GetEncoderSelector();
  EXPECT_EQ(selector->OnEncoderBroken(), formats[2]);  // "unknown"
  EXPECT_TRUE(log.Contains("On encoder broken unknown"));
  const std::pair<webrtc::SdpVideoFormat, webrtc::SdpVideoFormat> cases[] = {
      {formats[0], formats[1]},
      {formats[1], formats[2]},
      {formats[2], formats[2]},
      {webrtc::SdpVideoFormat("H265", {{"profile-id", "4"}}), formats[2]},
      {webrtc::SdpVideoFormat("H265"), formats[1]},  // absent profile reads as Main
      {webrtc::SdpVideoFormat("VP8"), formats[2]},
  };
  for (const auto& [current, fallback] : cases) {
    selector->OnCurrentEncoder(current);
    EXPECT_EQ(selector->OnEncoderBroken(), fallback) << current.ToString();
  }
  EXPECT_EQ(selector->OnAvailableBitrate(webrtc::DataRate::KilobitsPerSec(100)), absl::nullopt);
}

}  // namespace
}  // namespace remoting
