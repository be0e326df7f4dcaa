/*
 * Converts 32-bit RGB pictures to NV12 by one of two routes fixed at construction: BgrxToNv12 when
 * source and destination sizes match, a libswscale context otherwise. At most one of the two
 * exists, and Convert follows whichever does. The source layout selects a pixel format on the
 * scaling route, and a channel order plus a byte offset on the other.
 */
#include "platform/screen_capture/pixel_converter.h"

#include "platform/video_buffers/bt709_scaler.h"

namespace screen_capture {
namespace {

AVPixelFormat ScalerFormat(SourceLayout layout) {
  switch (layout) {
    case SourceLayout::kRGBX:
      return AV_PIX_FMT_RGB0;
    case SourceLayout::kXBGR:
      return AV_PIX_FMT_0BGR;
    case SourceLayout::kXRGB:
      return AV_PIX_FMT_0RGB;
    case SourceLayout::kBGRX:
      break;
  }
  return AV_PIX_FMT_BGR0;
}

// Looks at the order of the colour bytes alone, so XRGB counts as red first although its padding
// precedes the red.
bool RedFirst(SourceLayout layout) {
  return layout == SourceLayout::kRGBX || layout == SourceLayout::kXRGB;
}

// The unused byte first: the colour bytes start one further on.
bool PaddingFirst(SourceLayout layout) {
  return layout == SourceLayout::kXBGR || layout == SourceLayout::kXRGB;
}

// Leaves the data pointers unset: the constructor needs only format and size, and Convert fills in
// the memory for each picture.
video_buffers::ScalerPlanes Bgrx(int32_t width, int32_t height, SourceLayout layout) {
  video_buffers::ScalerPlanes p;
  p.format = ScalerFormat(layout);
  p.rgb = true;
  p.width = width;
  p.height = height;
  p.planes = 1;
  return p;
}

video_buffers::ScalerPlanes Nv12(int32_t width, int32_t height) {
  video_buffers::ScalerPlanes p;
  p.format = AV_PIX_FMT_NV12;
  p.width = width;
  p.height = height;
  p.planes = 2;
  return p;
}

}  // namespace

void PixelConverter::ScalerFree::operator()(::SwsContext* ctx) const { sws_freeContext(ctx); }

PixelConverter::PixelConverter(int32_t src_width, int32_t src_height, int32_t dst_width,
                               int32_t dst_height, int threads, SourceLayout layout)
    : src_width_(src_width),
      src_height_(src_height),
      dst_width_(dst_width),
      dst_height_(dst_height),
      threads_(threads < 1 ? 1 : threads),
      layout_(layout) {
  // Leaves both routes null, so ok() is false and Convert refuses each call.
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;
  if (src_width == dst_width && src_height == dst_height) {
    same_size_ = std::make_unique<video_buffers::BgrxToNv12>(
        src_width, src_height, threads_,
        RedFirst(layout) ? video_buffers::ChannelOrder::kRgb : video_buffers::ChannelOrder::kBgr);
    return;
  }
  // RGB in full range to BT.709 video range.
  ctx_.reset(video_buffers::MakeBt709Scaler(Bgrx(src_width, src_height, layout),
                                            Nv12(dst_width, dst_height), SWS_BILINEAR, threads_));
}

PixelConverter::~PixelConverter() = default;

bool PixelConverter::Convert(const uint8_t* bgrx, size_t stride, video_buffers::PixelBuffer* dst) {
  if (!ok() || !bgrx || !dst || dst->GetPixelFormat() != video_buffers::PixelFormat::kNV12 ||
      dst->GetWidth() != dst_width_ || dst->GetHeight() != dst_height_) {
    return false;
  }
  if (same_size_) {
    // Skipping the leading padding byte reduces four layouts to two: X R G B read from its second
    // byte is R G B followed by the next pixel's X, the same pattern as RGBX.
    same_size_->Convert(PaddingFirst(layout_) ? bgrx + 1 : bgrx, stride,
                        video_buffers::Nv12Planes{dst->GetBaseAddressOfPlane(0), dst->GetBytesPerRowOfPlane(0),
                                   dst->GetBaseAddressOfPlane(1), dst->GetBytesPerRowOfPlane(1)});
    return true;
  }
  // These descriptions must match the ones the context was made with, so both come from the same
  // helpers and the stored sizes.
  video_buffers::ScalerPlanes in = Bgrx(src_width_, src_height_, layout_);
  in.data[0] = const_cast<uint8_t*>(bgrx);
  in.linesize[0] = static_cast<int>(stride);
  in.size[0] = stride * static_cast<size_t>(src_height_);
  video_buffers::ScalerPlanes out = Nv12(dst_width_, dst_height_);
  for (int i = 0; i < 2; ++i) {
    out.data[i] = dst->GetBaseAddressOfPlane(i);
    out.linesize[i] = static_cast<int>(dst->GetBytesPerRowOfPlane(i));
    out.size[i] = dst->GetBytesPerRowOfPlane(i) * dst->GetHeightOfPlane(i);
  }
  return video_buffers::ScaleBt709(ctx_.get(), threads_, in, out);
}

}  // namespace screen_capture
