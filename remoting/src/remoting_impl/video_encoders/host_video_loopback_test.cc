// The host's video end to end in one process: the capture (fake pictures
// carrying frame numbers) feeds the encoder adapter on a real peer
// connection; the receiving peer decodes H.265 or H.264 with the real
// decoder and reads the numbers back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "platform/screen_capture/fake_screen_capture.h"
#include "platform/screen_capture/frame_code.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_factory.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_formats/video_formats.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using velmora::test::WaitUntil;

// What the receiver decoded: the codec and the number of each picture
// (nothing for a picture whose code could not be read).
struct Received {
  // Guards pictures, which the receiving peer's decoder appends to while the test thread reads. It
  // is not recursive and count takes it, so a caller must not hold it when calling count.
  std::mutex mutex;
  std::vector<std::pair<webrtc::VideoCodecType, std::optional<uint32_t>>> pictures;
  size_t count(webrtc::VideoCodecType codec) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(pictures.begin(), pictures.end(),
                         [&](const auto& p) { return p.first == codec; });
  }
};

// Stands between WebRTC and the real decoder: it decodes each image, records the number found in
// the picture, and hands WebRTC a placeholder frame so that the receive side carries on as usual.
class NumberReadingDecoder : public webrtc::VideoDecoder {
 public:
  explicit NumberReadingDecoder(Received* received) : received_(received) {}
  bool Configure(const Settings& settings) override {
    codec_ = settings.codec_type();
    // Whatever is not H.265 is set up as H.264, which suffices because the factory below offers
    // only these two.
    return decoder_.Init(codec_ == webrtc::kVideoCodecH265 ? VideoCodecType::kH265
                                                           : VideoCodecType::kH264,
                         nullptr);
  }
  int32_t Decode(const webrtc::EncodedImage& image, bool, int64_t) override {
    // The decoder takes the size from the parameter sets.
    auto picture = decoder_.Decode(image.data(), image.size(), 0, 0);
    // A refused picture is not recorded. The error makes WebRTC ask the sender for a key frame,
    // which the decoder needs before it gives pictures again.
    if (!picture) return WEBRTC_VIDEO_CODEC_ERROR;
    auto* buffer = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
    // The row stride is passed apart from the width, since rows may be padded. An unreadable code
    // is still recorded, as an empty number, so that the checks can tell a damaged picture from
    // one that never came.
    const auto number = screen_capture::ReadFrameCode(
        buffer->GetBaseAddressOfPlane(0), buffer->GetBytesPerRowOfPlane(0), buffer->GetWidth(),
        buffer->GetHeight());
    {
      // The lock ends with this block, so WebRTC's callback below does not run under it.
      std::lock_guard<std::mutex> lock(received_->mutex);
      received_->pictures.emplace_back(codec_, number);
    }
    if (callback_) {
      // The content of this small frame does not matter. The RTP timestamp does: WebRTC uses it to
      // match a decoded frame with the image it came from.
      auto frame = webrtc::VideoFrame::Builder()
                       .set_video_frame_buffer(webrtc::I420Buffer::Create(16, 16))
                       .set_timestamp_rtp(image.Timestamp())
                       .build();
      callback_->Decoded(frame);
    }
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }

 private:
  // Not owned; it must outlive each decoder made by the factory.
  Received* received_;
  webrtc::VideoCodecType codec_ = webrtc::kVideoCodecGeneric;
  VideoDecoderVideoToolbox decoder_;
  webrtc::DecodedImageCallback* callback_ = nullptr;
};

class NumberReadingDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  NumberReadingDecoderFactory(Received* received, bool offers_h265)
      : received_(received), offers_h265_(offers_h265) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    VideoFormats formats;
    // H.265 goes in ahead of H.264, which is offered in any case.
    if (offers_h265_) formats.Add(VideoCodecType::kH265);
    formats.Add(VideoCodecType::kH264);
    return formats.GetSupportedFormats();
  }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat&) override {
    // The format is not needed here, as the decoder learns its codec in Configure.
    return std::make_unique<NumberReadingDecoder>(received_);
  }

 private:
  Received* received_;
  const bool offers_h265_;
};

// The real encoder; an H.265 one breaks for good after `break_after` frames.
class BreakingEncoder : public VideoEncoderInterface {
 public:
  explicit BreakingEncoder(int break_after) : break_after_(break_after) {}
  bool Init(const VideoCodecType& type) override {
    type_ = type;
    return real_.Init(type);
  }
  void* GetDevice() override { return nullptr; }
  uint8_t Encode(void* image, bool key, uint8_t** data, size_t* size, uint32_t* qp) override {
    // The counter moves only for H.265 with a limit of zero or more. With a limit of 20, calls 1
    // to 20 reach the real encoder and call 21 and later ones fail. Init does not reset it, so
    // setting the same object up again for H.265 does not mend it; H.264 passes through untouched.
    if (type_ == VideoCodecType::kH265 && break_after_ >= 0 && frames_++ >= break_after_) {
      return kFailed;
    }
    return real_.Encode(image, key, data, size, qp);
  }
  void ReleaseFrame() override { real_.ReleaseFrame(); }
  void SetRates(uint32_t kbps, uint32_t fps) override { real_.SetRates(kbps, fps); }
  std::string GetImplementationName() override { return real_.GetImplementationName(); }

 private:
  const int break_after_;
  int frames_ = 0;
  VideoCodecType type_{};
  VideoEncoderVideoToolbox real_{std::chrono::milliseconds(1000)};
};

class HostVideoLoopbackTest : public ::testing::Test {
 protected:
  // h265_first: as on a host with a hardware H.265 encoder.
  void Start(bool disable_h265, int break_after = -1, bool h265_first = true,
             bool viewer_offers_h265 = true) {
    // Settled before the factories are built, and in both directions, so that a value from the
    // surrounding environment cannot decide the codec.
    if (disable_h265) {
      setenv("DISABLE_H265", "", 1);
    } else {
      unsetenv("DISABLE_H265");
    }
    fake_.SetDisplaySize(640, 360);
    // One picture every 16 ms is about 62 a second, so the 30 pictures most tests wait for are
    // roughly half a second of capture.
    fake_.SetFrameInterval(16ms);
    capture_ = std::make_shared<VideoCaptureSCK>(nullptr);
    PeerConnectionFactoryMedia host_media;
    host_media.video_encoder_factory = std::make_unique<VideoEncoderFactory>(
        capture_, [break_after] { return std::make_unique<BreakingEncoder>(break_after); },
        h265_first);
    PeerConnectionFactoryMedia viewer_media;
    viewer_media.video_decoder_factory = std::make_unique<NumberReadingDecoderFactory>(&received_,
                                                                                 viewer_offers_h265);
    host_ = std::make_unique<testing::TestPeer>(true, std::move(host_media));
    viewer_ = std::make_unique<testing::TestPeer>(false, std::move(viewer_media));
    // Each channel has to know its peer before the handshake and the offer send anything through
    // it.
    host_->channel().set_peer(&viewer_->channel());
    viewer_->channel().set_peer(&host_->channel());
    viewer_->StartHandshake();
    host_->StartOffer();
    // A failed assertion leaves only Start; the test body still runs on to its own wait.
    ASSERT_TRUE(host_->WaitConnected());
    ASSERT_TRUE(viewer_->WaitConnected());
  }
  void TearDown() override {
    // The peers go before the fixture's members, as the viewer's decoders write to received_
    // through a raw pointer. The variable is cleared last so that later tests in the process do
    // not inherit it.
    viewer_.reset();
    host_.reset();
    unsetenv("DISABLE_H265");
  }
  // Every decoded picture carried a readable number, and the numbers never
  // went back.
  void ExpectIncreasingAndIntact(webrtc::VideoCodecType only) {
    // Held for the whole walk, so the caller must not hold it. Repeated and skipped numbers are
    // accepted: 5, 5, 9 passes, while 5, 4 fails.
    std::lock_guard<std::mutex> lock(received_.mutex);
    uint32_t last = 0;
    for (const auto& [codec, number] : received_.pictures) {
      if (codec != only) continue;
      ASSERT_TRUE(number.has_value()) << "a corrupted picture";
      EXPECT_GE(*number, last);
      last = *number;
    }
    // The numbers must have passed 10, which shows that the capture moved on and did not repeat
    // one early picture. With no pictures at all the check is 0 > 0 and fails as well.
    EXPECT_GT(last, received_.pictures.empty() ? 0u : 10u);
  }

  // Members are destroyed from the bottom up: the peers first, then the capture, the received
  // pictures and the fake display behind them.
  velmora::test::LogCapture log_;
  screen_capture::FakeCapture fake_;
  Received received_;
  std::shared_ptr<VideoCaptureSCK> capture_;
  std::unique_ptr<testing::TestPeer> host_;
  std::unique_ptr<testing::TestPeer> viewer_;
};

TEST_F(HostVideoLoopbackTest, StreamsH265) {
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return received_.count(webrtc::kVideoCodecH265) >= 30; }, 30s))
      << log_.Text();
  EXPECT_EQ(received_.count(webrtc::kVideoCodecH264), 0u);
  EXPECT_TRUE(log_.Contains("Create encoder for type: 2"));
  // Taken only after the last count call, which locks the same mutex. The first entry must be
  // number 1, so the stream has to begin with the first captured picture.
  std::lock_guard<std::mutex> lock(received_.mutex);
  EXPECT_EQ(received_.pictures.front().second, std::optional<uint32_t>(1));  // the key frame
}

// Rates change while the stream runs; every picture must arrive whole.
TEST_F(HostVideoLoopbackTest, H265PicturesArriveIntact) {
  Start(false);
  // This wait also counts pictures with unreadable codes; the check after it is what rejects them.
  ASSERT_TRUE(WaitUntil([&] { return received_.count(webrtc::kVideoCodecH265) >= 30; }, 30s));
  ExpectIncreasingAndIntact(webrtc::kVideoCodecH265);
}

TEST_F(HostVideoLoopbackTest, StreamsH264WhenH265IsDisabled) {
  // The host still prefers H.265 and the viewer still offers it, so the environment variable alone
  // brings about H.264.
  Start(true);
  ASSERT_TRUE(WaitUntil([&] { return received_.count(webrtc::kVideoCodecH264) >= 30; }, 30s))
      << log_.Text();
  EXPECT_EQ(received_.count(webrtc::kVideoCodecH265), 0u);
  ExpectIncreasingAndIntact(webrtc::kVideoCodecH264);
}

TEST_F(HostVideoLoopbackTest, ABrokenEncoderFallsBackToH264AndTheStreamGoesOn) {
  // The H.265 encoder handles 20 frames and fails from the next one on.
  Start(false, 20);
  ASSERT_TRUE(WaitUntil([&] { return received_.count(webrtc::kVideoCodecH264) >= 30; }, 40s))
      << log_.Text();
  // Shows that H.265 really ran before the switch, so H.264 was not simply negotiated from the
  // start.
  EXPECT_GT(received_.count(webrtc::kVideoCodecH265), 0u);
  EXPECT_TRUE(log_.Contains("Encoding failed"));
  EXPECT_TRUE(log_.Contains("On encoder broken H265"));
  ExpectIncreasingAndIntact(webrtc::kVideoCodecH264);
}

// The codec for the machine: H.265 only where the host encodes it in
// hardware and the viewer offers it; H.264 on a host with software encoders
// only, and whenever the viewer has no H.265.
TEST_F(HostVideoLoopbackTest, TheSessionNegotiatesTheCodecTheHostEncodesFast) {
  struct Case {
    bool hardware_h265;
    bool viewer_offers_h265;
    webrtc::VideoCodecType negotiated;
  };
  const Case cases[] = {
      {true, true, webrtc::kVideoCodecH265},
      {true, false, webrtc::kVideoCodecH264},
      {false, true, webrtc::kVideoCodecH264},
      {false, false, webrtc::kVideoCodecH264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hardware " << c.hardware_h265 << ", viewer offers "
                                      << c.viewer_offers_h265);
    // Where the host lacks hardware H.265, H.264 is expected even though the viewer lists H.265
    // first.
    Start(false, -1, c.hardware_h265, c.viewer_offers_h265);
    const auto other =
        c.negotiated == webrtc::kVideoCodecH265 ? webrtc::kVideoCodecH264 : webrtc::kVideoCodecH265;
    EXPECT_TRUE(WaitUntil([&] { return received_.count(c.negotiated) >= 20; }, 30s))
        << log_.Text();
    EXPECT_EQ(received_.count(other), 0u);
    ExpectIncreasingAndIntact(c.negotiated);
    // Both peers are gone before the list is cleared, so a late picture from this round cannot be
    // counted in the next, where the other codec must stay at zero.
    viewer_.reset();
    host_.reset();
    capture_.reset();
    std::lock_guard<std::mutex> lock(received_.mutex);
    received_.pictures.clear();
  }
}

}  // namespace
}  // namespace remoting
