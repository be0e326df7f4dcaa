// Real encoder and decoder together at 1920x1080 on a moving synthetic
// picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/video_codec/annexb.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "tests/support/common/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Luma PSNR the decoded picture must reach at 20 Mbit/s (the viewer's
// default rate; with a rate buffer of one and a half frames, every picture,
// the first key frame too, must make do with its share of it). 32 dB still
// catches any broken plane, stride or colour handling.
constexpr double kMinPsnrDb = 32.0;

// The software encoders behind the sessions here can take longer than the
// hardware's 200 ms on a loaded machine; the wait itself is tested elsewhere.
constexpr std::chrono::milliseconds kSoftwareWait{10000};

// A gradient with a sharp-edged box moving across it and a moving chroma
// pattern: each frame differs from the previous one.
video_buffers::PixelBufferRef MovingPicture(int w, int h, int frame) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
  uint8_t* y = pb->GetBaseAddressOfPlane(0);
  const size_t ys = pb->GetBytesPerRowOfPlane(0);
  const int bx = (frame * 37) % (w - 200), by = (frame * 23) % (h - 200);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const bool box = c >= bx && c < bx + 200 && r >= by && r < by + 200;
      y[r * ys + c] = box ? 235 : static_cast<uint8_t>(16 + ((c + r + frame * 8) % 200));
    }
  }
  uint8_t* uv = pb->GetBaseAddressOfPlane(1);
  const size_t uvs = pb->GetBytesPerRowOfPlane(1);
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    for (int c = 0; c < pb->GetWidthOfPlane(1); ++c) {
      uv[r * uvs + 2 * c] = static_cast<uint8_t>(128 + ((c + frame * 4) % 64) - 32);
      uv[r * uvs + 2 * c + 1] = static_cast<uint8_t>(128 + ((r + frame * 2) % 64) - 32);
    }
  }
  return pb;
}

double LumaPsnr(const video_buffers::PixelBuffer* a, const video_buffers::PixelBuffer* b) {
  double sse = 0;
  const int w = a->GetWidth(), h = a->GetHeight();
  for (int r = 0; r < h; ++r) {
    const uint8_t* pa = a->GetBaseAddressOfPlane(0) + r * a->GetBytesPerRowOfPlane(0);
    const uint8_t* pb = b->GetBaseAddressOfPlane(0) + r * b->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < w; ++c) {
      const double d = double(pa[c]) - pb[c];
      sse += d * d;
    }
  }
  const double mse = sse / (double(w) * h);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<int> LeadingNalTypes(VideoCodecType type, const Bytes& au) {
  std::vector<int> types;
  for (const auto& u : video_codec::SplitAnnexB(au.data(), au.size())) {
    types.push_back(type == VideoCodecType::kH265 ? video_codec::HevcNalType(u)
                                                  : video_codec::H264NalType(u));
  }
  return types;
}

struct Codec {
  VideoCodecType type;
  int frames;
  std::vector<int> parameter_sets;
};

class RoundTripTest : public ::testing::TestWithParam<Codec> {
 protected:
  Bytes Encode(const video_buffers::PixelBufferRef& pic, bool key) {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    EXPECT_EQ(encoder_.Encode(pic.get(), key, &data, &size, &qp), VideoEncoderInterface::kEncoded);
    Bytes out = data ? Bytes(data, data + size) : Bytes{};
    encoder_.ReleaseFrame();
    return out;
  }

  velmora::test::LogCapture log_;
  VideoEncoderVideoToolbox encoder_{kSoftwareWait};
  VideoDecoderVideoToolbox decoder_;
};

TEST_P(RoundTripTest, MovingPictureSurvivesAtHighQuality) {
  const Codec codec = GetParam();
  ASSERT_TRUE(encoder_.Init(codec.type));
  ASSERT_TRUE(decoder_.Init(codec.type, nullptr));
  encoder_.SetRates(20000, 60);
  for (int i = 0; i < codec.frames; ++i) {
    const auto source = MovingPicture(1920, 1080, i);
    const Bytes au = Encode(source, i == 0);
    ASSERT_FALSE(au.empty()) << i;
    const auto types = LeadingNalTypes(codec.type, au);
    if (i == 0) {
      // A requested key frame opens with its parameter sets, in order.
      ASSERT_GT(types.size(), codec.parameter_sets.size());
      EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + codec.parameter_sets.size()),
                codec.parameter_sets);
    } else {
      for (int t : codec.parameter_sets) EXPECT_EQ(std::count(types.begin(), types.end(), t), 0);
    }
    auto picture = decoder_.Decode(au.data(), au.size(), i == 0 ? 1920 : 0, i == 0 ? 1080 : 0);
    ASSERT_TRUE(picture) << "frame " << i;
    ASSERT_EQ(picture->GetType(), VideoResourceInterface::kTypePixelBuffer);
    EXPECT_EQ(picture->GetContentWidth(), 0u);
    auto* decoded = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
    ASSERT_EQ(decoded->GetWidth(), 1920);
    ASSERT_EQ(decoded->GetHeight(), 1080);
    // H.264's first picture is held to x264's rate buffer (one and a half
    // frame budgets) like every other; the next few pictures refine it.
    const double min_psnr =
        i < 3 && codec.type == VideoCodecType::kH264 ? kMinPsnrDb - 3 : kMinPsnrDb;
    EXPECT_GT(LumaPsnr(source.get(), decoded), min_psnr) << "frame " << i;
  }
  EXPECT_EQ(log_.Count("Recreating session 1920x1080,0x0"), 1);

  // The host's display changes size: a new encode session and, on the
  // viewer, a rebuilt decode session.
  const auto small = MovingPicture(1280, 720, 0);
  const Bytes key = Encode(small, true);
  auto picture = decoder_.Decode(key.data(), key.size(), 1280, 720);
  ASSERT_TRUE(picture);
  EXPECT_EQ(static_cast<video_buffers::PixelBuffer*>(picture->GetResource())->GetWidth(), 1280);
  EXPECT_TRUE(log_.Has("Recreating session 1280x720,1920x1080"));
  const Bytes delta = Encode(MovingPicture(1280, 720, 1), false);
  log_.Clear();
  EXPECT_TRUE(decoder_.Decode(delta.data(), delta.size(), 0, 0));
  EXPECT_FALSE(log_.HasPrefix("Recreating session"));
}

// The decoder hands out its own pictures uncopied: one that the renderer
// still holds must keep its pixels while later pictures are decoded, the
// ones it is a reference for too.
TEST_P(RoundTripTest, HeldPicturesKeepTheirPixelsWhileLaterOnesDecode) {
  const Codec codec = GetParam();
  ASSERT_TRUE(encoder_.Init(codec.type));
  ASSERT_TRUE(decoder_.Init(codec.type, nullptr));
  encoder_.SetRates(20000, 60);
  std::vector<video_buffers::PixelBufferRef> sources;
  std::vector<std::unique_ptr<VideoResourceInterface>> held;
  for (int i = 0; i < 8; ++i) {
    sources.push_back(MovingPicture(1280, 720, i));
    const Bytes au = Encode(sources.back(), i == 0);
    held.push_back(decoder_.Decode(au.data(), au.size(), i == 0 ? 1280 : 0, i == 0 ? 720 : 0));
    ASSERT_TRUE(held.back()) << "frame " << i;
  }
  for (size_t i = 0; i < held.size(); ++i) {
    const auto* decoded = static_cast<const video_buffers::PixelBuffer*>(held[i]->GetResource());
    const double min_psnr = i < 3 && codec.type == VideoCodecType::kH264 ? kMinPsnrDb - 3 : kMinPsnrDb;
    EXPECT_GT(LumaPsnr(sources[i].get(), decoded), min_psnr) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RoundTripTest,
    ::testing::Values(Codec{VideoCodecType::kH264, 6, {7, 8}},
                      Codec{VideoCodecType::kH265, 3, {32, 33, 34}}),
    [](const auto& info) { return info.param.type == VideoCodecType::kH264 ? "H264" : "H265"; });

// Flat grey, or noise that no encoder can squeeze.
video_buffers::PixelBufferRef FlatOrNoise(int w, int h, bool noise, uint32_t seed) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
  for (size_t p = 0; p < 2; ++p) {
    for (int r = 0; r < pb->GetHeightOfPlane(p); ++r) {
      uint8_t* row = pb->GetBaseAddressOfPlane(p) + r * pb->GetBytesPerRowOfPlane(p);
      const int bytes = p == 0 ? w : pb->GetWidthOfPlane(1) * 2;
      for (int c = 0; c < bytes; ++c) {
        seed = seed * 1664525u + 1013904223u;
        row[c] = noise ? static_cast<uint8_t>(16 + (seed >> 24) % 220) : 128;
      }
    }
  }
  return pb;
}

TEST(RateBoundTest, DataRateLimitBoundsBurstsAfterQuietPictures) {
  // Two quiet seconds let an average-only rate control save up; the noise
  // that follows must still stay near the one-second limit: the limit plus
  // what the one-second buffer holds is twice the rate, and the encoder's
  // rate control overshoots that a little. Without a real limit the burst
  // runs to many times the rate.
  VideoEncoderVideoToolbox encoder(kSoftwareWait);
  ASSERT_TRUE(encoder.Init(VideoCodecType::kH264));
  constexpr uint32_t kKbps = 1000, kFps = 60;
  std::vector<size_t> sizes;
  for (int i = 0; i < 4 * int(kFps); ++i) {
    // The rates come after the first frame, as the encoder adapter hands
    // them on only once its encoder exists.
    if (i == 1) encoder.SetRates(kKbps, kFps);
    auto pic = FlatOrNoise(640, 360, i >= 2 * int(kFps), i);
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    ASSERT_EQ(encoder.Encode(pic.get(), i == 0, &data, &size, &qp), VideoEncoderInterface::kEncoded);
    sizes.push_back(size);
  }
  size_t worst = 0;
  for (size_t i = 1; i + kFps <= sizes.size(); ++i) {
    size_t window = 0;
    for (size_t j = i; j < i + kFps; ++j) window += sizes[j];
    worst = std::max(worst, window);
  }
  EXPECT_LT(worst * 8.0, 3.0 * kKbps * 1000);
}

}  // namespace
