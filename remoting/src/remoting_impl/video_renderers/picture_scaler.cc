#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

#include "platform/video_buffers/bt709_scaler.h"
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
  video_buffers::ScalerPlanes src, dst;
  src.format = AV_PIX_FMT_NV12;
  src.width = src_width;
  src.height = src_height;
  dst.format = AV_PIX_FMT_BGRA;
  dst.rgb = true;
  dst.width = width;
  dst.height = height;
  // BT.709 video range in, full-range RGB out: the shader's equations.
  ctx_ = video_buffers::MakeBt709Scaler(src, dst, SWS_FAST_BILINEAR, threads_);
  if (!ctx_) return false;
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
  video_buffers::ScalerPlanes in;
  in.format = AV_PIX_FMT_NV12;
  in.width = w;
  in.height = h;
  in.planes = 2;
  for (int i = 0; i < 2; ++i) {
    in.data[i] = pb->GetBaseAddressOfPlane(i);
    in.linesize[i] = static_cast<int>(pb->GetBytesPerRowOfPlane(i));
    in.size[i] = pb->GetBytesPerRowOfPlane(i) * pb->GetHeightOfPlane(i);
  }
  video_buffers::ScalerPlanes out;
  out.format = AV_PIX_FMT_BGRA;
  out.rgb = true;
  out.width = width;
  out.height = height;
  out.planes = 1;
  out.data[0] = dst;
  out.linesize[0] = static_cast<int>(stride);
  out.size[0] = stride * static_cast<size_t>(height);
  return video_buffers::ScaleBt709(ctx_, threads_, in, out);
}

}  // namespace remoting
