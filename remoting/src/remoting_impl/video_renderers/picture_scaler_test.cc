// The software drawing path's scaler: a picture scaled into a place of the
// window's image keeps its colours up to its own edges, at whatever size and
// wherever in the row the letter-box puts it, from NV12 (the capture's and
// the hardware decoders' layout) and I420 (the software decoders') alike.
#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/video_buffers/pixel_buffer.h"

namespace remoting {
namespace {

using Rgb = std::array<int, 3>;

// BT.709 video range of a full-range RGB colour.
std::array<uint8_t, 3> Yuv(const Rgb& c) {
  const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double u = (b - y) / 1.8556, v = (r - y) / 1.5748;
  auto clamp = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
  return {clamp(16 + 219 * y), clamp(128 + 224 * u), clamp(128 + 224 * v)};
}

// Seven upright bars, white first and blue last, as a host's test picture.
const std::vector<Rgb> kBars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

video_buffers::PixelBufferRef Bars(int w, int h, video_buffers::PixelFormat format) {
  auto pb = video_buffers::PixelBufferRef::Adopt(video_buffers::PixelBuffer::Create(w, h, format));
  const bool i420 = format == video_buffers::PixelFormat::kI420;
  const int bar = (w + 6) / 7;
  for (int r = 0; r < h; ++r) {
    uint8_t* y = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int x = 0; x < w; ++x) y[x] = Yuv(kBars[x / bar])[0];
  }
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    uint8_t* cb = pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1);
    uint8_t* cr = i420 ? pb->GetBaseAddressOfPlane(2) + r * pb->GetBytesPerRowOfPlane(2) : cb + 1;
    const int step = i420 ? 1 : 2;
    for (int x = 0; x < pb->GetWidthOfPlane(1); ++x) {
      const auto c = Yuv(kBars[std::min(2 * x / bar, 6)]);
      cb[step * x] = c[1];
      cr[step * x] = c[2];
    }
  }
  return pb;
}

TEST(PictureScalerTest, ScaledPictureKeepsItsColoursUpToItsEdgesWhereverItIsPlaced) {
  struct Case {
    int src_w, src_h;
    int w, h;  // the picture's place in the image
    int x;     // its left edge in the image's rows (the letter-box's bar)
  };
  const Case cases[] = {
      {1600, 1000, 1440, 900, 30},  // a 1600 x 1000 host in a 1500 x 900 window
      {1600, 1000, 1152, 720, 64},  // ... in a 1280 x 720 window
      {1920, 1080, 1333, 750, 1},   // odd sizes and places
      {1920, 1080, 1600, 900, 3},
      {1280, 720, 1280, 720, 7},    // unscaled
      {1281, 721, 1281, 721, 3},    // unscaled, odd
      {1280, 720, 1919, 1080, 0},
      {1200, 750, 1440, 900, 30},  // a host that scaled its picture down (3/4), scaled up
      {800, 500, 1440, 900, 30},   // ... (1/2)
      {1066, 666, 1440, 900, 30},  // ... (2/3)
      {1200, 750, 1152, 720, 64},
  };
  for (const auto format : {video_buffers::PixelFormat::kNV12, video_buffers::PixelFormat::kI420})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format == video_buffers::PixelFormat::kI420 ? "I420 " : "NV12 ") +
                 std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " into " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " at x " + std::to_string(c.x));
    const auto picture = Bars(c.src_w, c.src_h, format);
    const int image_w = c.x + c.w + 5;
    const size_t stride = static_cast<size_t>(image_w) * 4;
    std::vector<uint8_t> image(stride * c.h, 0);
    PictureScaler scaler(4);
    ASSERT_TRUE(scaler.Convert(picture.get(), image.data() + c.x * 4, stride, c.w, c.h));
    int worst = 0;
    std::string where;
    for (int row : {0, c.h / 2, c.h - 1}) {
      for (int i = 0; i < 4; ++i) {
        for (const auto& [x, want] : {std::pair{c.x + i, kBars.front()}, std::pair{c.x + c.w - 1 - i, kBars.back()}}) {
          const uint8_t* p = image.data() + row * stride + x * 4;  // BGRA
          const Rgb got = {p[2], p[1], p[0]};
          for (int k = 0; k < 3; ++k) {
            const int d = std::abs(got[k] - want[k]);
            if (d > worst) {
              worst = d;
              char text[96];
              std::snprintf(text, sizeof(text), "x %d, row %d: #%02X%02X%02X", x - c.x, row, got[0], got[1], got[2]);
              where = text;
            }
          }
        }
      }
    }
    EXPECT_LE(worst, 8) << "the picture's edge column is off: " << where;
  }
}

}  // namespace
}  // namespace remoting
