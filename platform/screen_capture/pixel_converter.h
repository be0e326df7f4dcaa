// Converts packed 32-bit BGRX pictures (the X server's 24-bit TrueColor
// layout, or another order of the same bytes) into NV12 '420v' pixel buffers: BT.709 matrix, video range; at the
// same size with our own conversion, scaled by libswscale when the sizes
// differ. Not thread-safe; one per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video_buffers/bgrx_to_nv12.h"
#include "platform/video_buffers/pixel_buffer.h"

struct SwsContext;

namespace screen_capture {

// The byte order of a source pixel; the unused (or alpha) byte is not read.
enum class SourceLayout { kBGRX, kRGBX, kXBGR, kXRGB };

class PixelConverter {
 public:
  // `threads` slices the conversion over that many threads (1: none).
  PixelConverter(int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                 int threads = 1, SourceLayout layout = SourceLayout::kBGRX);
  ~PixelConverter();
  PixelConverter(const PixelConverter&) = delete;
  PixelConverter& operator=(const PixelConverter&) = delete;

  bool ok() const { return ctx_ != nullptr || same_size_ != nullptr; }
  // False when the destination is not an NV12 buffer of the destination size.
  // `bgrx` holds the source rows in the converter's layout.
  bool Convert(const uint8_t* bgrx, size_t stride, video_buffers::PixelBuffer* dst);

 private:
  int32_t src_width_, src_height_, dst_width_, dst_height_;
  int threads_;
  SourceLayout layout_;
  struct ScalerFree {
    void operator()(::SwsContext* ctx) const;
  };
  std::unique_ptr<::SwsContext, ScalerFree> ctx_;
  std::unique_ptr<video_buffers::BgrxToNv12> same_size_;
};

}  // namespace screen_capture
