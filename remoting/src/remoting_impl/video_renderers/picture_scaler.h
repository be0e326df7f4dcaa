// A decoded NV12 picture (BT.709, video range) scaled and converted into a
// rectangle of a BGRA image, as the GL path's shader draws it: the same
// matrix and range, bilinear scaling. libswscale on a few threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace video_buffers {
class PixelBuffer;
}

namespace remoting {

// Threads: one thread at a time (the renderer's main thread).
class PictureScaler {
 public:
  explicit PictureScaler(int threads) : threads_(threads < 1 ? 1 : threads) {}
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Writes `picture` (NV12) scaled to width x height into `dst` (BGRA rows
  // of `stride` bytes; alpha 255). False for another format or a failure.
  bool Convert(const video_buffers::PixelBuffer* picture, uint8_t* dst, size_t stride,
               int32_t width, int32_t height);

 private:
  bool Prepare(int32_t src_width, int32_t src_height, int32_t width, int32_t height);
  const int threads_;
  SwsContext* ctx_ = nullptr;
  int32_t src_width_ = 0, src_height_ = 0, width_ = 0, height_ = 0;
};

}  // namespace remoting
