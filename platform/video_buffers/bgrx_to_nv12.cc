#include "platform/video_buffers/bgrx_to_nv12.h"

#include <algorithm>

namespace video_buffers {
namespace {

// BT.709 in video range with 12 fractional bits: Y from one pixel, Cb and
// Cr from the sum of four (hence the same shift).
constexpr int kShift = 12;
constexpr int kYr = 748, kYg = 2516, kYb = 254;
constexpr int kUr = -103, kUg = -347, kUb = 450;
constexpr int kVr = 450, kVg = -409, kVb = -41;
constexpr int kHalf = 1 << (kShift - 1);

// Plain loops the compiler vectorises; the AVX2 clone is taken where the
// processor has it. `R` and `B` are the byte offsets of red and blue in a
// pixel (green is always the second byte).
template <int R, int B>
inline __attribute__((always_inline)) void LumaLoop(const uint8_t* __restrict s, int w,
                                                    uint8_t* __restrict y) {
  for (int x = 0; x < w; ++x) {
    const int b = s[4 * x + B], g = s[4 * x + 1], r = s[4 * x + R];
    y[x] = static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + (16 << kShift) + kHalf) >> kShift);
  }
}

template <int R, int B>
inline __attribute__((always_inline)) void ChromaLoop(const uint8_t* __restrict s0,
                                                      const uint8_t* __restrict s1, int pairs,
                                                      uint8_t* __restrict uv) {
  for (int x = 0; x < pairs; ++x) {
    const int b = s0[8 * x + B] + s0[8 * x + 4 + B] + s1[8 * x + B] + s1[8 * x + 4 + B];
    const int g = s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5];
    const int r = s0[8 * x + R] + s0[8 * x + 4 + R] + s1[8 * x + R] + s1[8 * x + 4 + R];
    uv[2 * x] = static_cast<uint8_t>((kUr * r + kUg * g + kUb * b + (128 << kShift) + kHalf) >> kShift);
    uv[2 * x + 1] =
        static_cast<uint8_t>((kVr * r + kVg * g + kVb * b + (128 << kShift) + kHalf) >> kShift);
  }
}

__attribute__((target_clones("avx2", "default"))) void LumaRowBgr(const uint8_t* __restrict s,
                                                                   int w, uint8_t* __restrict y) {
  LumaLoop<2, 0>(s, w, y);
}
__attribute__((target_clones("avx2", "default"))) void LumaRowRgb(const uint8_t* __restrict s,
                                                                   int w, uint8_t* __restrict y) {
  LumaLoop<0, 2>(s, w, y);
}
__attribute__((target_clones("avx2", "default"))) void ChromaRowBgr(
    const uint8_t* __restrict s0, const uint8_t* __restrict s1, int pairs, uint8_t* __restrict uv) {
  ChromaLoop<2, 0>(s0, s1, pairs, uv);
}
__attribute__((target_clones("avx2", "default"))) void ChromaRowRgb(
    const uint8_t* __restrict s0, const uint8_t* __restrict s1, int pairs, uint8_t* __restrict uv) {
  ChromaLoop<0, 2>(s0, s1, pairs, uv);
}

// The last column of an odd width: its own pixel counted twice.
void ChromaLast(const uint8_t* s0, const uint8_t* s1, int ri, int bi, uint8_t* uv) {
  const int b = 2 * (s0[bi] + s1[bi]), g = 2 * (s0[1] + s1[1]), r = 2 * (s0[ri] + s1[ri]);
  uv[0] = static_cast<uint8_t>((kUr * r + kUg * g + kUb * b + (128 << kShift) + kHalf) >> kShift);
  uv[1] = static_cast<uint8_t>((kVr * r + kVg * g + kVb * b + (128 << kShift) + kHalf) >> kShift);
}

}  // namespace

BgrxToNv12::BgrxToNv12(int width, int height, int threads, ChannelOrder order)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), order_(order) {
  // Bands of at least 64 rows pairs: below that a hand-off costs more than
  // it saves.
  bands_ = std::clamp(std::min(threads, height_ / 128), 1, 16);
  for (int i = 1; i < bands_; ++i) workers_.emplace_back([this, i] { Work(i); });
}

BgrxToNv12::~BgrxToNv12() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto& t : workers_) t.join();
}

void BgrxToNv12::Band(const Job& job, int first, int last) const {
  const int pairs = width_ / 2;
  const bool rgb = order_ == ChannelOrder::kRgb;
  const auto luma = rgb ? LumaRowRgb : LumaRowBgr;
  const auto chroma = rgb ? ChromaRowRgb : ChromaRowBgr;
  for (int row = first; row < last; row += 2) {
    const uint8_t* s0 = job.bgrx + job.stride * static_cast<size_t>(row);
    // An odd height's last row is its own pair.
    const uint8_t* s1 = row + 1 < height_ ? s0 + job.stride : s0;
    luma(s0, width_, job.out.y + job.out.y_stride * static_cast<size_t>(row));
    if (row + 1 < height_) {
      luma(s1, width_, job.out.y + job.out.y_stride * static_cast<size_t>(row + 1));
    }
    uint8_t* uv = job.out.uv + job.out.uv_stride * static_cast<size_t>(row / 2);
    chroma(s0, s1, pairs, uv);
    if (width_ % 2) ChromaLast(s0 + 8 * pairs, s1 + 8 * pairs, rgb ? 0 : 2, rgb ? 2 : 0, uv + 2 * pairs);
  }
}

void BgrxToNv12::Work(int band) {
  uint64_t seen = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    // Bands start on an even row.
    const int rows = (height_ + 1) / 2;
    Band(job, 2 * (rows * band / bands_), std::min(height_, 2 * (rows * (band + 1) / bands_)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

void BgrxToNv12::Convert(const uint8_t* bgrx, size_t stride, const Nv12Planes& out) {
  const Job job{bgrx, stride, out};
  if (bands_ > 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = job;
      pending_ = bands_ - 1;
      ++generation_;
    }
    start_.notify_all();
  }
  const int rows = (height_ + 1) / 2;
  Band(job, 0, std::min(height_, 2 * (rows / bands_)));
  if (bands_ > 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }
}

}  // namespace video_buffers
