// A decoded NV12 or I420 picture (BT.709, video range) scaled and converted
// into a rectangle of a BGRA image, as the GL path's shader draws it: the
// same matrix and range, bilinear scaling. A picture drawn at its own size
// is converted by vector loops of our own in bands over a few threads (at
// 1080p about a tenth of libswscale's CPU time); a scaled one by libswscale
// on as many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwsContext;

namespace video_buffers {
class PixelBuffer;
class RowBands;
}

namespace remoting {

// Threads: one thread at a time (the renderer's main thread).
class PictureScaler {
 public:
  explicit PictureScaler(int threads);
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Writes `picture` (NV12 or I420) scaled to width x height into `dst` (BGRA rows
  // of `stride` bytes; alpha 255). False for another format or a failure.
  bool Convert(const video_buffers::PixelBuffer* picture, uint8_t* dst, size_t stride,
               int32_t width, int32_t height);

 private:
  bool Prepare(bool i420, int32_t src_width, int32_t src_height, int32_t width, int32_t height);
  bool ConvertUnscaled(const video_buffers::PixelBuffer* picture, uint8_t* dst, size_t stride);
  const int threads_;
  std::unique_ptr<video_buffers::RowBands> bands_;
  SwsContext* ctx_ = nullptr;
  bool i420_ = false;
  int32_t src_width_ = 0, src_height_ = 0, width_ = 0, height_ = 0;
};

}  // namespace remoting
