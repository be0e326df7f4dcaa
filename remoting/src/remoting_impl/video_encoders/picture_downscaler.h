// Scales screen pictures down for the encoder, in their own format (NV12 or
// BGRA), into buffers of a pool; the sizes follow the pictures and the
// target given. Not thread-safe: the encoder thread owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/video_buffers/pixel_buffer.h"

struct SwsContext;

namespace remoting {

class PictureDownscaler {
 public:
  PictureDownscaler() = default;
  ~PictureDownscaler();
  PictureDownscaler(const PictureDownscaler&) = delete;
  PictureDownscaler& operator=(const PictureDownscaler&) = delete;

  // `source` scaled to `width` x `height`; nothing when the scaler refuses
  // the sizes or the format.
  video_buffers::PixelBufferRef Scale(const video_buffers::PixelBuffer& source, int32_t width,
                                      int32_t height);

 private:
  void Reset();

  struct ScalerFree {
    void operator()(::SwsContext* ctx) const;
  };
  std::unique_ptr<::SwsContext, ScalerFree> ctx_;
  int32_t src_width_ = 0, src_height_ = 0;
  video_buffers::PixelFormat format_ = video_buffers::PixelFormat::kNV12;
  std::unique_ptr<video_buffers::PixelBufferPool> pool_;
};

}  // namespace remoting
