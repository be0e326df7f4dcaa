// BGRX or BGRA pictures (the X server's 24-bit TrueColor layout, full-range
// RGB; the fourth byte is not read), or RGBX / RGBA ones, to NV12 of the same size with the BT.709
// equations in video range, on the calling thread and up to `threads` - 1
// workers of its own, each taking a band of rows. Chroma is the mean of each
// 2x2 block. Within one level of the equations, at about a third of
// libswscale's cost: every picture of the host passes through here, 60
// times a second.
// Not thread-safe; one per stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace video_buffers {

struct Nv12Planes {
  uint8_t* y = nullptr;
  size_t y_stride = 0;
  uint8_t* uv = nullptr;
  size_t uv_stride = 0;
};

// Where red and blue sit in the first three bytes of a pixel. A layout with
// the unused byte first (XBGR, XRGB) is the same one byte further on.
enum class ChannelOrder { kBgr, kRgb };

class BgrxToNv12 {
 public:
  BgrxToNv12(int width, int height, int threads, ChannelOrder order = ChannelOrder::kBgr);
  ~BgrxToNv12();
  BgrxToNv12(const BgrxToNv12&) = delete;
  BgrxToNv12& operator=(const BgrxToNv12&) = delete;

  void Convert(const uint8_t* bgrx, size_t stride, const Nv12Planes& out);

 private:
  struct Job {
    const uint8_t* bgrx;
    size_t stride;
    Nv12Planes out;
  };
  // Rows [first, last) of `job`, both even except at an odd picture's end.
  void Band(const Job& job, int first, int last) const;
  void Work(int band);

  const int width_, height_;
  const ChannelOrder order_;
  int bands_ = 1;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  Job job_{};
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool stop_ = false;
};

}  // namespace video_buffers
