// The decoder adapter over a scripted hardware decoder and a simulated
// clock, the real decoder behind it, and the factory's formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "api/video/encoded_image.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_factory.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

// Stands in for the hardware decoder: the test sets the outcome of Init and Decode through the
// public fields and reads back how often each was called. Init stores the device even when it is
// told to fail.
struct FakeHardwareDecoder : VideoDecoderInterface {
  bool Init(const VideoCodecType& type, void* device) override {
    ++inits;
    device_ = device;
    return init_result;
  }
  std::unique_ptr<VideoResourceInterface> Decode(const uint8_t* data, size_t size, uint32_t w,
                                                 uint32_t h) override {
    ++decodes;
    // Moves the simulated time between the adapter's two clock readings, so the measured decode
    // time is exactly decode_us.
    if (clock) clock->AdvanceTimeMicroseconds(decode_us);
    // The call is counted and the time has passed by now, so a failed decode looks like a real one
    // that took time and gave nothing.
    if (!produce) return nullptr;
    // A real pixel buffer resource, because the adapter stores the frame id only in pictures that
    // derive from VideoResourceBase.
    return std::make_unique<VideoResourcePixelBuffer>(
        video_buffers::PixelBufferRef::Adopt(
            video_buffers::PixelBuffer::Create(16, 16, video_buffers::PixelFormat::kNV12)),
        0, 0);
  }
  void* GetDevice() override { return device_; }
  std::string GetImplementationName() override { return "VideoToolbox"; }
  bool IsHardwareAccelerated() override { return hardware; }

  webrtc::SimulatedClock* clock = nullptr;
  bool hardware = false;
  int64_t decode_us = 0;
  bool produce = true;
  bool init_result = true;
  int inits = 0;
  int decodes = 0;
  void* device_ = nullptr;
};

// Notes what the adapter delivers. The values are copied out during the call, since the picture
// itself does not outlive the adapter's Decode.
struct RecordingSink : VideoSinkInterface {
  void OnVideoFrame(const VideoResourceInterface* frame, uint64_t duration_ms) override {
    durations.push_back(duration_ms);
    // The unchecked cast relies on the pictures being VideoResourcePixelBuffer objects, which both
    // the fake and the real decoder return.
    frame_ids.push_back(static_cast<const VideoResourceBase*>(frame)->frame_id);
    // These pointers may dangle once the picture is gone; the tests only count them.
    resources.push_back(frame->GetResource());
  }
  void* GetDevice() override { return device; }
  void* device = nullptr;
  std::vector<uint64_t> durations;
  std::vector<uint64_t> frame_ids;
  std::vector<void*> resources;
};

// Records the three-argument form of Decoded, the one the adapter calls. The one-argument form
// records nothing, so a frame that came that way would leave the vectors empty and fail the
// checks.
struct RecordingCallback : webrtc::DecodedImageCallback {
  int32_t Decoded(webrtc::VideoFrame& frame) override { return 0; }
  void Decoded(webrtc::VideoFrame& frame, absl::optional<int32_t> decode_ms,
               absl::optional<uint8_t> qp) override {
    frames.push_back(frame);
    decode_times.push_back(decode_ms);
    qps.push_back(qp);
  }
  std::vector<webrtc::VideoFrame> frames;
  std::vector<absl::optional<int32_t>> decode_times;
  std::vector<absl::optional<uint8_t>> qps;
};

// The payload is the same for every image because the fake ignores it; only the timestamp, the id
// and the QP matter to the adapter here.
webrtc::EncodedImage Image(uint32_t rtp, absl::optional<uint16_t> tracking_id, int qp) {
  static const uint8_t kBytes[] = {0, 0, 0, 1, 0x65, 0x88};
  webrtc::EncodedImage image;
  image.SetEncodedData(webrtc::EncodedImageBuffer::Create(kBytes, sizeof(kBytes)));
  image.SetTimestamp(rtp);
  image.SetVideoFrameTrackingId(tracking_id);
  image.qp_ = qp;
  return image;
}

class VideoDecoderAdapterTest : public ::testing::Test {
 protected:
  VideoDecoderAdapterTest() {
    auto hw = std::make_unique<FakeHardwareDecoder>();
    // Taken before the move, as the adapter owns the fake from then on; hw_ is valid only as long
    // as decoder_ lives.
    hw_ = hw.get();
    hw_->clock = &clock_;
    decoder_ = std::make_unique<VideoDecoder>(VideoCodecType::kH264, std::move(hw), &sink_, &clock_);
    decoder_->RegisterDecodeCompleteCallback(&callback_);
    // This already counts as one Init with a null device, so tests compare inits with a value read
    // beforehand.
    EXPECT_TRUE(decoder_->Configure({}));
  }

  velmora::test::LogCapture log_;
  webrtc::SimulatedClock clock_{1000000};
  RecordingSink sink_;
  RecordingCallback callback_;
  FakeHardwareDecoder* hw_ = nullptr;
  // Declared last and therefore destroyed first, while the log, clock, sink and callback that it
  // uses still exist.
  std::unique_ptr<VideoDecoder> decoder_;
};

// Decode time rounding, the +1 for the sink, frame ids, RTP time and QP.
TEST_F(VideoDecoderAdapterTest, ReportsDecodeTimeIdsAndQp) {
  // One decode: the first three fields go in, the others are what the sink, WebRTC and the
  // callback must get. sink_ms is webrtc_ms + 1.
  struct Case {
    int64_t decode_us;
    absl::optional<uint16_t> tracking_id;
    int qp;
    uint64_t sink_ms;
    int32_t webrtc_ms;
    uint64_t frame_id;
    absl::optional<uint8_t> qp_out;
  };
  // With 500 us added before the division, 400 gives 900 / 1000 = 0, 1500 gives 2000 / 1000 = 2
  // and 2499 gives 2999 / 1000 = 2. A QP of 300 keeps 300 - 256 = 44.
  const std::vector<Case> cases = {
      {400, 7, 30, 1, 0, 7, 30},                   // 0.4 ms: never less than 1 for the sink
      {1500, absl::nullopt, -1, 3, 2, 0, absl::nullopt},  // halves up; no id; no QP stays unknown
      {2499, 65535, 300, 3, 2, 65535, 44},         // QP beyond 8 bits keeps its low bits
  };
  uint32_t rtp = 90000;
  for (const Case& c : cases) {
    hw_->decode_us = c.decode_us;
    ASSERT_EQ(decoder_->Decode(Image(rtp, c.tracking_id, c.qp), 0), WEBRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(sink_.durations.back(), c.sink_ms) << c.decode_us;
    EXPECT_EQ(sink_.frame_ids.back(), c.frame_id);
    EXPECT_EQ(callback_.decode_times.back(), c.webrtc_ms);
    EXPECT_EQ(callback_.qps.back(), c.qp_out);
    const webrtc::VideoFrame& frame = callback_.frames.back();
    EXPECT_EQ(frame.timestamp(), rtp);
    // Without a tracking id the two sides differ: the sink's picture carries 0, while WebRTC's
    // frame keeps its "not set" value.
    EXPECT_EQ(frame.id(), c.tracking_id.value_or(webrtc::VideoFrame::kNotSetId));
    EXPECT_EQ(frame.video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kNative);
    EXPECT_EQ(frame.width(), 16);  // a placeholder with a size WebRTC accepts
    // A new timestamp per case shows that the frame takes it from the image at hand and not from
    // an earlier one.
    rtp += 3000;
  }
}

// The steps share one adapter and build on each other: a null picture, a changed device, a failed
// set-up, then decoding after Release.
TEST_F(VideoDecoderAdapterTest, FailuresAnswerErrorAndReleaseKeepsDecoding) {
  hw_->produce = false;
  EXPECT_EQ(decoder_->Decode(Image(1, 1, 20), 0), WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_TRUE(log_.Has("Decode frame returned null"));
  EXPECT_TRUE(sink_.durations.empty());
  EXPECT_TRUE(callback_.frames.empty());

  // The renderer's device changed: the hardware decoder is set up again.
  hw_->produce = true;
  // Only the address is used, as a device pointer that differs from the null one set in Configure;
  // nothing reads through it.
  int device = 0;
  sink_.device = &device;
  const int inits = hw_->inits;
  EXPECT_EQ(decoder_->Decode(Image(2, 2, 20), 0), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_->inits, inits + 1);
  EXPECT_EQ(hw_->GetDevice(), &device);
  int other = 0;
  sink_.device = &other;
  hw_->init_result = false;
  EXPECT_EQ(decoder_->Decode(Image(3, 3, 20), 0), WEBRTC_VIDEO_CODEC_ERROR);
  EXPECT_TRUE(log_.Has("Decoder init failed"));

  // The fake kept &other although its Init failed, so the next Decode finds equal devices and goes
  // straight to decoding without another Init.
  hw_->init_result = true;
  EXPECT_EQ(decoder_->Release(), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log_.Has("VideoDecoder Release"));
  EXPECT_EQ(decoder_->Decode(Image(4, 4, 20), 0), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(decoder_->GetDecoderInfo().implementation_name, "VideoToolbox");
  // The flag is the decoder's own.
  EXPECT_FALSE(decoder_->GetDecoderInfo().is_hardware_accelerated);
  // The same adapter now answers differently, so the flag is read from the decoder at each
  // GetDecoderInfo call and not stored.
  hw_->hardware = true;
  EXPECT_TRUE(decoder_->GetDecoderInfo().is_hardware_accelerated);
  // hw_ dangles from here on; only the log may still be checked.
  decoder_.reset();
  EXPECT_TRUE(log_.Has("VideoDecoder destroyed"));
}

// A real encoded frame through the factory's decoder: the sink gets the
// picture itself, WebRTC only the placeholder.
TEST(VideoDecoderFactoryTest, DecodesARealFrameForTheSink) {
  // Declared before the factory and the decoder, which keep a plain pointer to it.
  RecordingSink sink;
  VideoDecoderFactory factory(&sink, false);
  auto decoder = factory.CreateVideoDecoder(webrtc::SdpVideoFormat("H264"));
  ASSERT_TRUE(decoder);
  RecordingCallback callback;
  decoder->RegisterDecodeCompleteCallback(&callback);
  ASSERT_TRUE(decoder->Configure({}));

  VideoEncoderVideoToolbox encoder{std::chrono::seconds(10)};
  ASSERT_TRUE(encoder.Init(VideoCodecType::kH264));
  auto picture = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(320, 240, video_buffers::PixelFormat::kNV12));
  uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t qp = 0;
  ASSERT_EQ(encoder.Encode(picture.get(), true, &data, &size, &qp), VideoEncoderInterface::kEncoded);
  webrtc::EncodedImage image;
  // Create copies the bytes, so the encoder may take its buffer back in ReleaseFrame before the
  // decode runs.
  image.SetEncodedData(webrtc::EncodedImageBuffer::Create(data, size));
  encoder.ReleaseFrame();
  image._encodedWidth = 320;
  image._encodedHeight = 240;
  image.SetTimestamp(1234);
  ASSERT_EQ(decoder->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink.resources.size(), 1u);
  // The factory's decoder runs on the real clock, so only the lower bound that the added
  // millisecond guarantees can be checked.
  EXPECT_GE(sink.durations[0], 1u);
  ASSERT_EQ(callback.frames.size(), 1u);
  EXPECT_EQ(callback.frames[0].timestamp(), 1234u);
}

// Keeps order and duplicates, so the comparison also covers the order of the offer and the two
// H264 entries.
std::vector<std::string> Names(const std::vector<webrtc::SdpVideoFormat>& formats) {
  std::vector<std::string> names;
  for (const auto& f : formats) names.push_back(f.name);
  return names;
}

// The 4:4:4 probe really builds a session, which this machine's decoder
// refuses (the renderer draws 4:2:0 only): never offered, never logged.
TEST(VideoDecoderFactoryTest, OffersWhatItCanBuild) {
  struct Case {
    bool enable_444;
    const char* disable;  // environment variable set for the case, or null
    std::vector<std::string> names;
    int h265_lines;
  };
  const std::vector<Case> cases = {
      {false, nullptr, {"H265", "H264", "H264"}, 1},
      {true, nullptr, {"H265", "H264", "H264"}, 1},
      {true, "DISABLE_444", {"H265", "H264", "H264"}, 1},
      {false, "DISABLE_H265", {"H264", "H264"}, 1},
  };
  for (const Case& c : cases) {
    velmora::test::LogCapture log;
    if (c.disable) setenv(c.disable, "", 1);
    VideoDecoderFactory factory(nullptr, c.enable_444);
    // Unset before the formats are read: the variable has to take effect while the factory is
    // built.
    if (c.disable) unsetenv(c.disable);
    EXPECT_EQ(Names(factory.GetSupportedFormats()), c.names) << c.enable_444;
    // One line is expected even where DISABLE_H265 removes the format from the list, because the
    // constructor logs the result of the probe and not what the list ends up with.
    EXPECT_EQ(log.Count("Format supported: H265"), c.h265_lines);
    EXPECT_EQ(log.Count("Format supported: H264"), 1);
    EXPECT_EQ(log.Count("Format supported: H265 4:4:4"), 0);
  }
}

// The 4:4:4 decoder is made although this factory was built with enable_444 off: that flag shapes
// the offer, while creation looks at the requested format alone.
TEST(VideoDecoderFactoryTest, CreateMapsFormats) {
  velmora::test::LogCapture log;
  VideoDecoderFactory factory(nullptr, false);
  auto h265_444 = factory.CreateVideoDecoder(webrtc::SdpVideoFormat(
      "H265", {{"profile-id", "4"}, {"interop-constraints", "e0800000000"}}));
  ASSERT_TRUE(h265_444);
  // The downcast holds because the factory makes no other kind of decoder.
  EXPECT_EQ(static_cast<VideoDecoder*>(h265_444.get())->codec_type(), VideoCodecType::kH265_444);
  auto h265 = factory.CreateVideoDecoder(webrtc::SdpVideoFormat("H265", {{"profile-id", "1"}}));
  EXPECT_EQ(static_cast<VideoDecoder*>(h265.get())->codec_type(), VideoCodecType::kH265);
  EXPECT_TRUE(log.HasPrefix("Creating video decoder "));
  EXPECT_TRUE(log.Contains("H265"));
  // The lower-case name is refused as well, so codec names are matched by case. Each refusal logs
  // one error, which gives the count of 3 below.
  for (const char* name : {"VP8", "AV1", "h264"}) {
    EXPECT_EQ(factory.CreateVideoDecoder(webrtc::SdpVideoFormat(name)), nullptr) << name;
  }
  EXPECT_EQ(log.Count("Unsupported codec type"), 3);
}

}  // namespace
}  // namespace remoting
