// A reference picture lost on the way, with no gap the viewer could see (as
// when a host drops an output its encoder had used): the real decoder behind
// the adapter reports the concealment as an error, so WebRTC asks for a key
// frame, and no damaged picture ever reaches the sink.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "api/video/encoded_image.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "platform/screen_capture/frame_code.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_base.h"
#include "system_wrappers/include/clock.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

constexpr int kW = 640, kH = 360;

// A moving pattern with the frame number in its top row.
video_buffers::PixelBufferRef Picture(uint32_t n) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(kW, kH, video_buffers::PixelFormat::kNV12));
  for (int r = 0; r < kH; ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < kW; ++c) row[c] = static_cast<uint8_t>(40 + ((c + 5 * n) ^ (r + 3 * n)) % 160);
  }
  for (int r = 0; r < kH / 2; ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1);
    for (int c = 0; c < kW; ++c) row[c] = static_cast<uint8_t>(112 + (c + r + n) % 32);
  }
  screen_capture::DrawFrameCode(n, pb->GetBaseAddressOfPlane(0), pb->GetBytesPerRowOfPlane(0),
                                  kW, kH);
  return pb;
}

// Each picture the sink gets: the frame it was sent as, and the number it
// shows.
struct NumberSink : VideoSinkInterface {
  void OnVideoFrame(const VideoResourceInterface* frame, uint64_t) override {
    auto* pb = static_cast<video_buffers::PixelBuffer*>(frame->GetResource());
    shown.emplace_back(static_cast<const VideoResourceBase*>(frame)->frame_id,
                       screen_capture::ReadFrameCode(pb->GetBaseAddressOfPlane(0),
                                                       pb->GetBytesPerRowOfPlane(0),
                                                       pb->GetWidth(), pb->GetHeight()));
  }
  void* GetDevice() override { return nullptr; }
  std::vector<std::pair<uint64_t, std::optional<uint32_t>>> shown;
};

class LossRecoveryTest : public ::testing::TestWithParam<VideoCodecType> {};

TEST_P(LossRecoveryTest, ALostReferenceAsksForAKeyFrameAndPicturesAreWholeWithinFiveFrames) {
  velmora::test::LogCapture log;
  VideoEncoderVideoToolbox encoder(std::chrono::seconds(10));
  ASSERT_TRUE(encoder.Init(GetParam()));
  encoder.SetRates(8000, 60);
  NumberSink sink;
  VideoDecoder decoder(GetParam(), std::make_unique<VideoDecoderVideoToolbox>(), &sink,
                       webrtc::Clock::GetRealTimeClock());
  ASSERT_TRUE(decoder.Configure({}));

  constexpr uint32_t kLost = 8;
  bool key_frame_asked = true;  // the first frame
  std::vector<uint32_t> errors;
  for (uint32_t n = 0; n < 24; ++n) {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    const auto pic = Picture(n);
    ASSERT_EQ(encoder.Encode(pic.get(), key_frame_asked, &data, &size, &qp),
              VideoEncoderInterface::kEncoded);
    key_frame_asked = false;
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(data, size));
    image.SetTimestamp(n * 1500);
    image.SetVideoFrameTrackingId(static_cast<uint16_t>(n));
    encoder.ReleaseFrame();
    if (n == kLost) continue;
    if (decoder.Decode(image, false, 0) != WEBRTC_VIDEO_CODEC_OK) {
      errors.push_back(n);
      key_frame_asked = true;  // what WebRTC does on a decode error
    }
  }
  ASSERT_FALSE(errors.empty()) << "the loss went unnoticed\n" << log.Text();
  EXPECT_EQ(errors.front(), kLost + 1);
  // Every picture shown is whole and is the one it was sent as.
  for (const auto& [sent, number] : sink.shown) {
    EXPECT_EQ(number, std::optional<uint32_t>(sent)) << "picture sent as " << sent;
  }
  // Pictures again within five frames of the loss, and from then on.
  ASSERT_FALSE(sink.shown.empty());
  uint64_t first_after = 0;
  for (const auto& [sent, number] : sink.shown) {
    if (sent > kLost) {
      first_after = sent;
      break;
    }
  }
  EXPECT_GT(first_after, kLost);
  EXPECT_LE(first_after, kLost + 5);
  EXPECT_EQ(sink.shown.back().first, 23u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossRecoveryTest,
                         ::testing::Values(VideoCodecType::kH265, VideoCodecType::kH264),
                         [](const auto& info) {
                           return info.param == VideoCodecType::kH265 ? "H265" : "H264";
                         });

}  // namespace
}  // namespace remoting
