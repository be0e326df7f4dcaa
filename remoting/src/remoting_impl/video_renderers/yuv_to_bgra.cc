/*
 * YuvToBgra finds the luma, chroma and output addresses of each row and hands them to Row. Row
 * works out the chroma terms once per pair of pixels, and Pixel adds the luma and packs the
 * result. No state outlives a call, so disjoint row ranges can be converted in any order.
 */
#include "remoting/src/remoting_impl/video_renderers/yuv_to_bgra.h"

namespace remoting {
namespace {

// R = 1.164 (Y - 16) + 1.793 (Cr - 128), G = 1.164 (Y - 16) - 0.213 (Cb -
// 128) - 0.533 (Cr - 128), B = 1.164 (Y - 16) + 2.112 (Cb - 128).
constexpr int kShift = 14;
constexpr int kRound = 1 << (kShift - 1);
constexpr int kY = 19071;   // 1.164
constexpr int kRv = 29377;  // 1.793
constexpr int kGu = 3490;   // 0.213
constexpr int kGv = 8733;   // 0.533
constexpr int kBu = 34603;  // 2.112

inline uint32_t Clamp(int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint32_t Pixel(int luma, int ro, int go, int bo) {
  // Luma 235 with neutral chroma gives 219 * 19071 + 8192 = 4184741, which shifts down to 255;
  // luma below 16 goes negative and is clamped to 0.
  const int y = (luma - 16) * kY;
  return 0xff000000u | Clamp((y + ro) >> kShift) << 16 | Clamp((y + go) >> kShift) << 8 |
         Clamp((y + bo) >> kShift);
}

template <int kStep>
__attribute__((target_clones("avx2", "default"))) void Row(const uint8_t* __restrict y,
                                                             const uint8_t* __restrict cb,
                                                             const uint8_t* __restrict cr,
                                                             int width, uint32_t* __restrict out) {
  const int pairs = width / 2;
  for (int i = 0; i < pairs; ++i) {
    const int u = cb[kStep * i] - 128, v = cr[kStep * i] - 128;
    const int ro = kRv * v + kRound, go = kRound - kGu * u - kGv * v, bo = kBu * u + kRound;
    out[2 * i] = Pixel(y[2 * i], ro, go, bo);
    out[2 * i + 1] = Pixel(y[2 * i + 1], ro, go, bo);
  }
  // An odd last pixel has a chroma pair to itself: at width 5, pixel 4 reads pair 2, so chroma
  // rows must hold (width + 1) / 2 pairs.
  if (width % 2) {
    const int u = cb[kStep * pairs] - 128, v = cr[kStep * pairs] - 128;
    out[width - 1] = Pixel(y[width - 1], kRv * v + kRound, kRound - kGu * u - kGv * v, kBu * u + kRound);
  }
}

}  // namespace

void YuvToBgra(const YuvRows& in, int width, int first, int last, uint8_t* dst, size_t dst_stride) {
  for (int r = first; r < last; ++r) {
    // Two picture rows share a chroma row: 4 and 5 both read row 2.
    const size_t c = in.chroma_stride * static_cast<size_t>(r / 2);
    auto* out = reinterpret_cast<uint32_t*>(dst + dst_stride * static_cast<size_t>(r));
    const uint8_t* y = in.y + in.y_stride * static_cast<size_t>(r);
    if (in.chroma_step == 2) {
      Row<2>(y, in.cb + c, in.cr + c, width, out);
    } else {
      Row<1>(y, in.cb + c, in.cr + c, width, out);
    }
  }
}

}  // namespace remoting
