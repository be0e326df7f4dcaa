// The encoder adapter, factory and selector over a scripted capture and a
// scripted hardware encoder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "api/video/i420_buffer.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/video_encoders/picture_downscaler.h"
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
using ScriptedCapture = remoting::testing::FakeVideoCapture;

struct EncoderScript {
  std::deque<uint8_t> results;   // Encode results; kEncoded once empty
  std::deque<bool> idr_outputs;  // whether each output is an IDR; follows the request once empty
  bool init_ok = true;
  bool hardware = false;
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
  bool IsHardwareAccelerated() override { return s_->hardware; }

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
                               [this] { return std::make_unique<ScriptedEncoder>(&script_); },
                               [] { return std::nullopt; }};
};

// ---- Rates on a simulated clock, with an encoder that spends exactly the
// share of its rate per picture that it was told (kbps / fps).

struct SpendRecord {
  uint32_t kbps = 0;
  uint32_t fps = 60;
  int encodes = 0;
  int32_t width = 0, height = 0;  // of the last picture
  std::vector<bool> key_requests;
};

class SpendingEncoder : public VideoEncoderInterface {
 public:
  explicit SpendingEncoder(SpendRecord* record) : r_(record) {}
  bool Init(const VideoCodecType&) override { return true; }
  void* GetDevice() override { return nullptr; }
  uint8_t Encode(void* image, bool key_frame, uint8_t** data, size_t* size, uint32_t* qp) override {
    ++r_->encodes;
    const auto* picture = static_cast<const video_buffers::PixelBuffer*>(image);
    r_->width = picture->GetWidth();
    r_->height = picture->GetHeight();
    r_->key_requests.push_back(key_frame);
    const size_t bytes = std::max<size_t>(8, size_t{r_->kbps} * 1000 / 8 / std::max(r_->fps, 1u));
    out_.assign(bytes, 0x88);
    const uint8_t header[5] = {0, 0, 0, 1, static_cast<uint8_t>(key_frame ? 0x65 : 0x41)};
    std::copy(header, header + 5, out_.begin());
    *data = out_.data();
    *size = out_.size();
    *qp = 30;
    return kEncoded;
  }
  void ReleaseFrame() override {}
  void SetRates(uint32_t kbps, uint32_t fps) override {
    r_->kbps = kbps;
    r_->fps = fps;
  }
  std::string GetImplementationName() override { return "spending"; }

 private:
  SpendRecord* r_;
  std::vector<uint8_t> out_;
};

// A capture, the adapter and a spending encoder on a simulated clock.
class RateBench {
 public:
  explicit RateBench(int32_t width = 64, int32_t height = 64)
      : capture_(std::make_shared<ScriptedCapture>(width, height)) {
    encoder_.RegisterEncodeCompleteCallback(&sink_);
  }

  static webrtc::VideoEncoder::RateControlParameters Rates(uint32_t bps) {
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, bps);
    return webrtc::VideoEncoder::RateControlParameters(allocation, 30.0);
  }
  // Pictures at `fps` for `seconds`, WebRTC restating the target every
  // 250 ms as it does; answers the bits sent and the pictures sent.
  std::pair<double, int> Run(double fps, double seconds, uint32_t target_bps) {
    const int64_t interval_us = static_cast<int64_t>(1e6 / fps + 0.5);
    const int64_t end_us = clock_.TimeInMicroseconds() + static_cast<int64_t>(seconds * 1e6);
    const size_t images_before = sink_.images.size();
    while (clock_.TimeInMicroseconds() < end_us) {
      if (clock_.TimeInMicroseconds() >= next_rates_us_) {
        encoder_.SetRates(Rates(target_bps));
        next_rates_us_ = clock_.TimeInMicroseconds() + 250000;
      }
      const int32_t result = Encode(kDelta);
      EXPECT_TRUE(result == WEBRTC_VIDEO_CODEC_OK || result == WEBRTC_VIDEO_CODEC_NO_OUTPUT);
      clock_.AdvanceTimeMicroseconds(interval_us);
    }
    double bits = 0;
    for (size_t i = images_before; i < sink_.images.size(); ++i) bits += sink_.images[i].size() * 8.0;
    return {bits, static_cast<int>(sink_.images.size() - images_before)};
  }
  int32_t Encode(const std::vector<VideoFrameType>& types) {
    return encoder_.Encode(Placeholder(++rtp_), &types);
  }

  webrtc::SimulatedClock clock_{int64_t{1000000000}};
  std::optional<uint32_t> estimate_bps_;
  std::shared_ptr<ScriptedCapture> capture_;
  SpendRecord record_;
  Sink sink_;
  VideoCaptureEncoder encoder_{VideoCodecType::kH264, capture_,
                               [this] { return std::make_unique<SpendingEncoder>(&record_); },
                               [this] { return estimate_bps_; }, &clock_};
  int64_t next_rates_us_ = 0;
  uint32_t rtp_ = 0;
};

// The first second of motion after a still spell is priced at the rate the
// pictures come at, not at the still spell's: it spends at most 1.1 x the
// rate (and is not starved either). Only the first two pictures of motion,
// which came after still intervals, are priced at the still spell's rate.
TEST(VideoCaptureEncoderPictureRate, TheFirstSecondOfMotionSpendsItsRate) {
  struct Case {
    double still_fps;
    double motion_fps;
  };
  // (The screen is read at most 60 times a second.)
  const Case cases[] = {{30, 60}, {20, 60}, {15, 30}, {20, 40}, {60, 60}};
  constexpr uint32_t kRate = 8000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.still_fps << " then " << c.motion_fps);
    RateBench bench;
    bench.Run(c.still_fps, 3.0, kRate);
    const auto [bits, pictures] = bench.Run(c.motion_fps, 1.0, kRate);
    EXPECT_NEAR(pictures, c.motion_fps, 1);
    EXPECT_LE(bits, 1.1 * kRate);
    EXPECT_GE(bits, 0.85 * kRate);
  }
}

// Below the encodings' minimum the pictures keep their size and fewer of
// them go: what is sent stays within the video's share of the link, every
// picture the encoder was given is delivered, and pictures keep coming.
TEST(VideoCaptureEncoderLinkRate, BelowTheMinimumFewerPicturesGo) {
  struct Case {
    const char* name;
    uint32_t target_bps;
    std::optional<uint32_t> estimate_bps;
    uint32_t spend_bps;  // what the video may spend
  };
  const Case cases[] = {
      {"the minimum, no estimate", 2148000, std::nullopt, 2100000},
      {"a 1 Mbit/s link", 2148000, 1000000, VideoCaptureEncoder::VideoShareOfLink(1000000)},
      {"a target below the minimum", 1000000, std::nullopt, 1000000},
      {"a 300 kbit/s link", 20000000, 300000, VideoCaptureEncoder::VideoShareOfLink(300000)},
      {"a wide link", 8000000, 20000000, 8000000},
      {"back to 1 Mbit/s", 2148000, 1000000, VideoCaptureEncoder::VideoShareOfLink(1000000)},
  };
  RateBench b;  // one session through all the cases
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.estimate_bps_ = c.estimate_bps;
    b.Run(60, 2.0, c.target_bps);  // settles
    const int encodes_before = b.record_.encodes;
    const size_t images_before = b.sink_.images.size();
    const auto [bits, pictures] = b.Run(60, 5.0, c.target_bps);
    // A picture the encoder consumed is never dropped.
    EXPECT_EQ(b.record_.encodes - encodes_before,
              static_cast<int>(b.sink_.images.size() - images_before));
    const double kMinPerPicture = VideoCaptureEncoder::kMinBitrateBps / 60.0;
    EXPECT_LE(bits, c.spend_bps * 5.0 + kMinPerPicture);
    EXPECT_GE(bits, c.spend_bps * 5.0 * 0.9);
    if (c.spend_bps < VideoCaptureEncoder::kMinBitrateBps) {
      // Each picture keeps the minimum's share.
      EXPECT_EQ(b.record_.kbps, 2100u);
      EXPECT_EQ(b.record_.fps, 60u);
    } else {
      EXPECT_NEAR(pictures, 300, 1);
    }
    EXPECT_GE(pictures, 3 * 5) << "pictures keep coming";
  }
}

// Below the minimum a 720p screen goes at 640x360 (the first of the steps
// at which the minimum's share per picture gives a pixel its bits), once the
// rate has stayed there for a moment; it comes back to full size on a wide
// link, but not for a moment above the minimum.
TEST(VideoCaptureEncoderLinkRate, BelowTheMinimumPicturesGoSmallerAndComeBackOnAWideLink) {
  struct Case {
    const char* name;
    uint32_t target_bps;
    uint32_t estimate_bps;
    double seconds;
    int32_t width, height;
  };
  const Case cases[] = {
      {"a wide link", 8000000, 20000000, 2.0, 1280, 720},
      {"a moment below the minimum", 2148000, 1000000, 0.5, 1280, 720},
      {"a 1 Mbit/s link", 2148000, 1000000, 3.0, 640, 360},
      {"a moment above the minimum", 8000000, 20000000, 1.0, 640, 360},
      {"a 1 Mbit/s link again", 2148000, 1000000, 1.0, 640, 360},
      {"a wide link again", 8000000, 20000000, 3.0, 1280, 720},
  };
  RateBench b(1280, 720);  // one session through all the cases
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.estimate_bps_ = c.estimate_bps;
    const auto [bits, pictures] = b.Run(60, c.seconds, c.target_bps);
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(b.record_.width, c.width);
    EXPECT_EQ(b.record_.height, c.height);
  }
  // Each picture's share stays the minimum's.
  b.estimate_bps_ = 1000000;
  b.Run(60, 3.0, 2148000);
  EXPECT_EQ(b.record_.kbps, 2100u);
}

// The smaller picture shows what the captured one showed, in its format: a
// dark left half and a light right half with their colours, in NV12 and BGRA.
TEST(PictureDownscalerTest, KeepsWhatThePictureShowsInItsFormat) {
  for (const auto format : {video_buffers::PixelFormat::kNV12, video_buffers::PixelFormat::kBGRA}) {
    const bool nv12 = format == video_buffers::PixelFormat::kNV12;
    SCOPED_TRACE(nv12 ? "NV12" : "BGRA");
    auto source = video_buffers::PixelBufferRef::Adopt(
        video_buffers::PixelBuffer::Create(1280, 720, format));
    ASSERT_TRUE(source);
    // Left: (Y, Cb, Cr) 40, 160, 100 or BGRA 20, 40, 60; right: 200, 90, 140 or 200, 180, 160.
    const uint8_t left[4] = {static_cast<uint8_t>(nv12 ? 40 : 20), static_cast<uint8_t>(nv12 ? 160 : 40),
                             static_cast<uint8_t>(nv12 ? 100 : 60), 255};
    const uint8_t right[4] = {200, static_cast<uint8_t>(nv12 ? 90 : 180),
                              static_cast<uint8_t>(nv12 ? 140 : 160), 255};
    for (int r = 0; r < 720; ++r) {
      uint8_t* row = source->GetBaseAddressOfPlane(0) + r * source->GetBytesPerRowOfPlane(0);
      for (int c = 0; c < 1280; ++c) {
        const uint8_t* v = c < 640 ? left : right;
        if (nv12) {
          row[c] = v[0];
        } else {
          std::copy(v, v + 4, row + 4 * c);
        }
      }
      if (nv12 && r < 360) {
        uint8_t* uv = source->GetBaseAddressOfPlane(1) + r * source->GetBytesPerRowOfPlane(1);
        for (int c = 0; c < 640; ++c) {
          const uint8_t* v = c < 320 ? left : right;
          uv[2 * c] = v[1];
          uv[2 * c + 1] = v[2];
        }
      }
    }
    PictureDownscaler downscaler;
    for (int round = 0; round < 2; ++round) {  // the second reuses the pool
      const auto small = downscaler.Scale(*source.get(), 640, 360);
      ASSERT_TRUE(small);
      EXPECT_EQ(small->GetWidth(), 640);
      EXPECT_EQ(small->GetHeight(), 360);
      EXPECT_EQ(small->GetPixelFormat(), format);
      for (const auto& [x, v] : {std::pair{100, left}, std::pair{540, right}}) {
        const uint8_t* row = small->GetBaseAddressOfPlane(0) + 180 * small->GetBytesPerRowOfPlane(0);
        if (nv12) {
          EXPECT_NEAR(row[x], v[0], 2);
          const uint8_t* uv = small->GetBaseAddressOfPlane(1) + 90 * small->GetBytesPerRowOfPlane(1);
          EXPECT_NEAR(uv[2 * (x / 2)], v[1], 2);
          EXPECT_NEAR(uv[2 * (x / 2) + 1], v[2], 2);
        } else {
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(row[4 * x + i], v[i], 2) << i;
        }
      }
    }
  }
  // Sizes it cannot make give nothing.
  PictureDownscaler downscaler;
  auto source = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(64, 64, video_buffers::PixelFormat::kNV12));
  EXPECT_FALSE(downscaler.Scale(*source.get(), 0, 32));
}

// A key frame asked for while a picture is left out goes with the next
// picture that is sent.
TEST(VideoCaptureEncoderLinkRate, AKeyFrameAskedForALeftOutPictureComesNext) {
  RateBench b;
  b.estimate_bps_ = 500000;
  b.Run(60, 2.0, 2148000);
  for (int attempt = 0; attempt < 60; ++attempt) {
    const int before = b.record_.encodes;
    const int32_t result = b.Encode(kKey);
    b.clock_.AdvanceTimeMicroseconds(16667);
    if (b.record_.encodes != before) continue;
    ASSERT_EQ(result, WEBRTC_VIDEO_CODEC_NO_OUTPUT);
    // Left out: the next picture sent is the key frame.
    for (int i = 0; i < 60 && b.record_.encodes == before; ++i) {
      b.Encode(kDelta);
      b.clock_.AdvanceTimeMicroseconds(16667);
    }
    ASSERT_GT(b.record_.encodes, before) << "no picture went within a second";
    EXPECT_TRUE(b.record_.key_requests.back());
    EXPECT_EQ(b.sink_.images.back()._frameType, VideoFrameType::kVideoFrameKey);
    return;
  }
  FAIL() << "no picture was left out at 500 kbit/s";
}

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
  // The flag is the hardware encoder's own.
  EXPECT_FALSE(info.is_hardware_accelerated);
  script_.hardware = true;
  EXPECT_TRUE(encoder_.GetEncoderInfo().is_hardware_accelerated);
}

TEST_F(VideoCaptureEncoderTest, NoImageYetGivesNoOutputAndKeepsARequestedKeyFrame) {
  ASSERT_EQ(Encode(), WEBRTC_VIDEO_CODEC_OK);
  capture_->SetStatuses(
      {VideoCaptureInterface::kCaptureNoImage, VideoCaptureInterface::kCaptureNoImage});
  const int before = capture_->captures();
  EXPECT_EQ(Encode(kKey), WEBRTC_VIDEO_CODEC_NO_OUTPUT);
  EXPECT_EQ(capture_->captures() - before, 2);
  EXPECT_TRUE(log_.Contains("Requested frame type keyframe"));
  // WebRTC asks for a delta next; the kept request makes it a key frame.
  ASSERT_EQ(Encode(kDelta), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(script_.key_requests.back(), true);
  EXPECT_EQ(sink_.images.back()._frameType, VideoFrameType::kVideoFrameKey);
  // A second call that brings the image is used.
  capture_->SetStatuses({VideoCaptureInterface::kCaptureNoImage});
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
       [&] {
         capture_->SetStatuses(
             {VideoCaptureInterface::kCaptureNoDisplay, VideoCaptureInterface::kCaptureNoDisplay});
       },
       WEBRTC_VIDEO_CODEC_ENCODER_FAILURE, "Capture failed, closing encoder", true},
      {"unauthorized",
       [&] {
         capture_->SetStatuses(
             {VideoCaptureInterface::kCaptureDenied, VideoCaptureInterface::kCaptureDenied});
       },
       WEBRTC_VIDEO_CODEC_ENCODER_FAILURE, "Video capture unauthorized, exiting", false},
      // A picture delivered after the send stream closed (every session's
      // end) is no error, but the next picture sent is a key frame.
      {"send stream closed", [&] { sink_.error = Sink::Result::ERROR_SEND_FAILED; },
       WEBRTC_VIDEO_CODEC_OK, nullptr, true},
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
  for (const auto& [level, text] : log_.Records()) {
    if (text.rfind("OnEncodedImage error", 0) == 0) ADD_FAILURE() << text;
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
  EXPECT_EQ(capture_->releases(), 1);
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
