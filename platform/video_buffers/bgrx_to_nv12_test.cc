#include "platform/video_buffers/bgrx_to_nv12.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace video_buffers {
namespace {

// The BT.709 equations in video range, in floating point.
struct Yuv {
  double y, u, v;
};
Yuv Reference(double r, double g, double b) {
  const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * ey / 255, 128 + 224 * (b - ey) / 1.8556 / 255,
          128 + 224 * (r - ey) / 1.5748 / 255};
}

// Every sample of a noise picture within one level of the equations, Y per
// pixel and chroma from the mean of each 2x2 block (an odd edge's block is
// its own pixels), over every band boundary, odd sizes and padded rows.
TEST(BgrxToNv12Test, EverySampleIsWithinOneLevelOfTheEquations) {
  struct Case {
    int width, height, threads, stride_pad;
  } const cases[] = {{1920, 1080, 4, 0}, {641, 361, 3, 64}, {7, 5, 1, 4}, {2, 1, 8, 0}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.threads);
    const size_t stride = size_t(c.width) * 4 + size_t(c.stride_pad);
    std::vector<uint8_t> bgrx(stride * c.height);
    for (auto& v : bgrx) v = static_cast<uint8_t>(rng());
    const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    // Canaries past each plane's rows catch a write beyond the picture.
    const size_t y_stride = size_t(c.width) + 3, uv_stride = size_t(cw) * 2 + 5;
    std::vector<uint8_t> y(y_stride * c.height + 16, 0xA5), uv(uv_stride * ch + 16, 0xA5);
    BgrxToNv12 converter(c.width, c.height, c.threads);
    converter.Convert(bgrx.data(), stride, Nv12Planes{y.data(), y_stride, uv.data(), uv_stride});

    auto px = [&](int col, int row, int ch_index) {
      return double(bgrx[stride * row + 4 * col + ch_index]);
    };
    int bad = 0;
    for (int row = 0; row < c.height; ++row) {
      for (int col = 0; col < c.width; ++col) {
        const double want = Reference(px(col, row, 2), px(col, row, 1), px(col, row, 0)).y;
        if (std::abs(y[y_stride * row + col] - want) > 1.0 && bad++ < 5) {
          ADD_FAILURE() << "Y at " << col << "," << row << ": " << int(y[y_stride * row + col])
                        << " against " << want;
        }
      }
    }
    for (int row = 0; row < ch; ++row) {
      for (int col = 0; col < cw; ++col) {
        double r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const int sx = std::min(2 * col + dx, c.width - 1);
            const int sy = std::min(2 * row + dy, c.height - 1);
            r += px(sx, sy, 2) / 4;
            g += px(sx, sy, 1) / 4;
            b += px(sx, sy, 0) / 4;
          }
        }
        const Yuv want = Reference(r, g, b);
        const uint8_t* got = &uv[uv_stride * row + 2 * col];
        if ((std::abs(got[0] - want.u) > 1.0 || std::abs(got[1] - want.v) > 1.0) && bad++ < 5) {
          ADD_FAILURE() << "CbCr at " << col << "," << row << ": " << int(got[0]) << ","
                        << int(got[1]) << " against " << want.u << "," << want.v;
        }
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(y.back(), 0xA5);
    EXPECT_EQ(uv.back(), 0xA5);
  }
}

// The colours at the corners of the cube land on their nominal codes, and
// the converter gives the same picture on every call.
TEST(BgrxToNv12Test, PrimariesLandOnTheirCodesCallAfterCall) {
  struct Case {
    uint8_t r, g, b;
    uint8_t y, u, v;
  } const cases[] = {{0, 0, 0, 16, 128, 128},      {255, 255, 255, 235, 128, 128},
                     {255, 0, 0, 63, 102, 240},    {0, 255, 0, 173, 42, 26},
                     {0, 0, 255, 32, 240, 118},    {128, 128, 128, 126, 128, 128}};
  constexpr int kW = 64, kH = 32;
  BgrxToNv12 converter(kW, kH, 2);
  for (const Case& c : cases) {
    std::vector<uint8_t> bgrx(kW * kH * 4);
    for (size_t i = 0; i < bgrx.size(); i += 4) {
      bgrx[i] = c.b;
      bgrx[i + 1] = c.g;
      bgrx[i + 2] = c.r;
    }
    for (int call = 0; call < 3; ++call) {
      std::vector<uint8_t> y(kW * kH), uv(kW * kH / 2);
      converter.Convert(bgrx.data(), kW * 4, Nv12Planes{y.data(), kW, uv.data(), kW});
      for (uint8_t v : y) ASSERT_EQ(v, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      for (size_t i = 0; i < uv.size(); i += 2) {
        ASSERT_EQ(uv[i], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        ASSERT_EQ(uv[i + 1], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      }
    }
  }
}

// Red first: the same noise picture with red and blue swapped gives the same
// planes, odd edges included.
TEST(BgrxToNv12Test, RedFirstOrderMatchesTheSwappedPicture) {
  constexpr int kW = 37, kH = 29;
  std::mt19937 rng(11);
  std::vector<uint8_t> bgrx(kW * kH * 4), rgbx(kW * kH * 4);
  for (size_t i = 0; i < bgrx.size(); i += 4) {
    for (int c = 0; c < 4; ++c) bgrx[i + c] = static_cast<uint8_t>(rng());
    rgbx[i] = bgrx[i + 2];
    rgbx[i + 1] = bgrx[i + 1];
    rgbx[i + 2] = bgrx[i];
    rgbx[i + 3] = bgrx[i + 3];
  }
  const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
  std::vector<uint8_t> y1(kW * kH), uv1(cw * 2 * ch), y2(kW * kH), uv2(cw * 2 * ch);
  BgrxToNv12(kW, kH, 1).Convert(bgrx.data(), kW * 4, Nv12Planes{y1.data(), kW, uv1.data(), size_t(cw) * 2});
  BgrxToNv12(kW, kH, 1, ChannelOrder::kRgb)
      .Convert(rgbx.data(), kW * 4, Nv12Planes{y2.data(), kW, uv2.data(), size_t(cw) * 2});
  EXPECT_EQ(y1, y2);
  EXPECT_EQ(uv1, uv2);
}

}  // namespace
}  // namespace video_buffers
