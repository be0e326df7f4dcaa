// libswscale between RGB (full range) and YUV pictures (BT.709, video
// range) over memory the caller keeps, on as many threads as the context
// was made with. Header-only, for the targets that link libswscale.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>

namespace video_buffers {

// Owner of a libswscale context.
struct SwsContextFree {
  void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

// One picture's planes (at most three) in memory the caller keeps.
struct ScalerPlanes {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool rgb = false;  // full-range RGB, else BT.709 video-range YUV
  int width = 0;
  int height = 0;
  int planes = 0;
  uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int linesize[3] = {0, 0, 0};
  size_t size[3] = {0, 0, 0};
};

namespace internal {
inline void KeepMemory(void*, uint8_t*) {}

// The frame over `p`: libswscale wants reference-counted buffers to slice
// its work over its threads, so each plane gets a reference that frees
// nothing.
inline bool FrameOver(const ScalerPlanes& p, AVFrame* frame) {
  frame->format = p.format;
  frame->width = p.width;
  frame->height = p.height;
  frame->color_range = p.rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (!p.rgb) frame->colorspace = AVCOL_SPC_BT709;
  for (int i = 0; i < p.planes; ++i) {
    frame->data[i] = p.data[i];
    frame->linesize[i] = p.linesize[i];
    frame->buf[i] = av_buffer_create(p.data[i], p.size[i], KeepMemory, nullptr, 0);
    if (!frame->buf[i]) return false;
  }
  return true;
}
}  // namespace internal

// A context from `src`'s size and format to `dst`'s with the BT.709
// equations; null when libswscale refuses it. The caller frees it (an
// SwsContextPtr holds it).
inline SwsContext* MakeBt709Scaler(const ScalerPlanes& src, const ScalerPlanes& dst, int flags,
                                   int threads) {
  SwsContext* ctx = sws_alloc_context();
  if (!ctx) return nullptr;
  av_opt_set_int(ctx, "srcw", src.width, 0);
  av_opt_set_int(ctx, "srch", src.height, 0);
  av_opt_set_int(ctx, "src_format", src.format, 0);
  av_opt_set_int(ctx, "dstw", dst.width, 0);
  av_opt_set_int(ctx, "dsth", dst.height, 0);
  av_opt_set_int(ctx, "dst_format", dst.format, 0);
  av_opt_set_int(ctx, "sws_flags", flags, 0);
  av_opt_set_int(ctx, "threads", threads < 1 ? 1 : threads, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return nullptr;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(ctx, bt709, src.rgb ? 1 : 0, bt709, dst.rgb ? 1 : 0, 0, 1 << 16,
                           1 << 16);
  return ctx;
}

// Scales `src` into `dst` with a context made for them by MakeBt709Scaler
// with `threads` threads.
inline bool ScaleBt709(SwsContext* ctx, int threads, const ScalerPlanes& src,
                       const ScalerPlanes& dst) {
  if (threads <= 1) {
    const uint8_t* const in[3] = {src.data[0], src.data[1], src.data[2]};
    return sws_scale(ctx, in, src.linesize, 0, src.height, dst.data, dst.linesize) > 0;
  }
  struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };
  const std::unique_ptr<AVFrame, FrameFree> in(av_frame_alloc()), out(av_frame_alloc());
  return in && out && internal::FrameOver(src, in.get()) && internal::FrameOver(dst, out.get()) &&
         sws_scale_frame(ctx, out.get(), in.get()) >= 0;
}

}  // namespace video_buffers
