#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/video_buffers/av_frame_over_memory.h"
#include "platform/video_buffers/pixel_buffer.h"

namespace remoting {
PictureScaler::~PictureScaler() {
  if (ctx_) sws_freeContext(ctx_);
}

bool PictureScaler::Prepare(int32_t src_width, int32_t src_height, int32_t width, int32_t height) {
  if (ctx_ && src_width == src_width_ && src_height == src_height_ && width == width_ &&
      height == height_) {
    return true;
  }
  if (ctx_) sws_freeContext(ctx_);
  ctx_ = sws_alloc_context();
  if (!ctx_) return false;
  av_opt_set_int(ctx_, "srcw", src_width, 0);
  av_opt_set_int(ctx_, "srch", src_height, 0);
  av_opt_set_int(ctx_, "src_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(ctx_, "dstw", width, 0);
  av_opt_set_int(ctx_, "dsth", height, 0);
  av_opt_set_int(ctx_, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(ctx_, "sws_flags", SWS_FAST_BILINEAR, 0);
  av_opt_set_int(ctx_, "threads", threads_, 0);
  if (sws_init_context(ctx_, nullptr, nullptr) < 0) {
    sws_freeContext(ctx_);
    ctx_ = nullptr;
    return false;
  }
  // BT.709 video range in, full-range RGB out: the shader's equations.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx_, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  src_width_ = src_width;
  src_height_ = src_height;
  width_ = width;
  height_ = height;
  return true;
}

bool PictureScaler::Convert(const video_buffers::PixelBuffer* picture, uint8_t* dst, size_t stride,
                            int32_t width, int32_t height) {
  if (!picture || !dst || width <= 0 || height <= 0 ||
      picture->GetPixelFormat() != video_buffers::PixelFormat::kNV12 ||
      picture->GetPlaneCount() < 2) {
    return false;
  }
  const int32_t w = picture->GetWidth(), h = picture->GetHeight();
  if (w <= 0 || h <= 0 || !Prepare(w, h, width, height)) return false;
  auto* pb = const_cast<video_buffers::PixelBuffer*>(picture);
  uint8_t* sp[2] = {pb->GetBaseAddressOfPlane(0), pb->GetBaseAddressOfPlane(1)};
  const int sl[2] = {static_cast<int>(pb->GetBytesPerRowOfPlane(0)),
                     static_cast<int>(pb->GetBytesPerRowOfPlane(1))};
  if (threads_ == 1) {
    const uint8_t* const src[2] = {sp[0], sp[1]};
    uint8_t* const out[1] = {dst};
    const int out_lines[1] = {static_cast<int>(stride)};
    return sws_scale(ctx_, src, sl, 0, h, out, out_lines) > 0;
  }
  AVFrame* src = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  bool ok = src && out;
  if (ok) {
    const size_t ss[2] = {pb->GetBytesPerRowOfPlane(0) * pb->GetHeightOfPlane(0),
                          pb->GetBytesPerRowOfPlane(1) * pb->GetHeightOfPlane(1)};
    uint8_t* dp[2] = {dst, nullptr};
    const int dl[2] = {static_cast<int>(stride), 0};
    const size_t ds[2] = {stride * static_cast<size_t>(height), 0};
    ok = video_buffers::WrapPlanesInFrame(src, AV_PIX_FMT_NV12, w, h, 2, sp, sl, ss) &&
         video_buffers::WrapPlanesInFrame(out, AV_PIX_FMT_BGRA, width, height, 1, dp, dl, ds);
    src->color_range = AVCOL_RANGE_MPEG;
    src->colorspace = AVCOL_SPC_BT709;
    out->color_range = AVCOL_RANGE_JPEG;
    ok = ok && sws_scale_frame(ctx_, out, src) >= 0;
  }
  av_frame_free(&src);
  av_frame_free(&out);
  return ok;
}

}  // namespace remoting
