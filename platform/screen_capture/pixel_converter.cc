#include "platform/screen_capture/pixel_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/video_buffers/av_frame_over_memory.h"

namespace screen_capture {
PixelConverter::PixelConverter(int32_t src_width, int32_t src_height, int32_t dst_width,
                               int32_t dst_height, int threads)
    : src_width_(src_width),
      src_height_(src_height),
      dst_width_(dst_width),
      dst_height_(dst_height),
      threads_(threads < 1 ? 1 : threads) {
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;
  SwsContext* ctx = sws_alloc_context();
  if (!ctx) return;
  const bool same = src_width == dst_width && src_height == dst_height;
  av_opt_set_int(ctx, "srcw", src_width, 0);
  av_opt_set_int(ctx, "srch", src_height, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(ctx, "dstw", dst_width, 0);
  av_opt_set_int(ctx, "dsth", dst_height, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(ctx, "sws_flags", same ? SWS_POINT : SWS_BILINEAR, 0);
  av_opt_set_int(ctx, "threads", threads_, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return;
  }
  // RGB in full range to BT.709 video range.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  ctx_ = ctx;
}

PixelConverter::~PixelConverter() {
  if (ctx_) sws_freeContext(ctx_);
}

bool PixelConverter::Convert(const uint8_t* bgrx, size_t stride, video_buffers::PixelBuffer* dst) {
  if (!ctx_ || !bgrx || !dst || dst->GetPixelFormat() != video_buffers::PixelFormat::kNV12 ||
      dst->GetWidth() != dst_width_ || dst->GetHeight() != dst_height_) {
    return false;
  }
  if (threads_ == 1) {
    const uint8_t* src_planes[1] = {bgrx};
    const int src_strides[1] = {static_cast<int>(stride)};
    uint8_t* dst_planes[2] = {dst->GetBaseAddressOfPlane(0), dst->GetBaseAddressOfPlane(1)};
    const int dst_strides[2] = {static_cast<int>(dst->GetBytesPerRowOfPlane(0)),
                                static_cast<int>(dst->GetBytesPerRowOfPlane(1))};
    return sws_scale(ctx_, src_planes, src_strides, 0, src_height_, dst_planes, dst_strides) > 0;
  }
  AVFrame* src = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  bool ok = src && out;
  if (ok) {
    uint8_t* sp[2] = {const_cast<uint8_t*>(bgrx), nullptr};
    const int sl[2] = {static_cast<int>(stride), 0};
    const size_t ss[2] = {stride * static_cast<size_t>(src_height_), 0};
    uint8_t* dp[2] = {dst->GetBaseAddressOfPlane(0), dst->GetBaseAddressOfPlane(1)};
    const int dl[2] = {static_cast<int>(dst->GetBytesPerRowOfPlane(0)),
                       static_cast<int>(dst->GetBytesPerRowOfPlane(1))};
    const size_t ds[2] = {dst->GetBytesPerRowOfPlane(0) * dst->GetHeightOfPlane(0),
                          dst->GetBytesPerRowOfPlane(1) * dst->GetHeightOfPlane(1)};
    ok = video_buffers::WrapPlanesInFrame(src, AV_PIX_FMT_BGR0, src_width_, src_height_, 1, sp, sl, ss) &&
         video_buffers::WrapPlanesInFrame(out, AV_PIX_FMT_NV12, dst_width_, dst_height_, 2, dp, dl, ds);
    src->color_range = AVCOL_RANGE_JPEG;
    out->color_range = AVCOL_RANGE_MPEG;
    out->colorspace = AVCOL_SPC_BT709;
    ok = ok && sws_scale_frame(ctx_, out, src) >= 0;
  }
  av_frame_free(&src);
  av_frame_free(&out);
  return ok;
}

}  // namespace screen_capture
