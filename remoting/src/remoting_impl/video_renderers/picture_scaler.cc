/*
 * Turns a decoded picture into BGRA rows at a requested size. Convert checks the input and picks
 * one of two ways: a picture already at that size is converted in parallel bands, any other goes
 * through a libswscale context. That context is kept between calls and rebuilt when the picture's
 * format or either size changes, so a steady stream pays for it once. It is shared state without a
 * lock, which is why calls must not overlap.
 */
#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

#include "platform/video_buffers/bt709_scaler.h"
#include "platform/video_buffers/pixel_buffer.h"
#include "platform/video_buffers/row_bands.h"
#include "remoting/src/remoting_impl/video_renderers/yuv_to_bgra.h"

namespace remoting {
namespace {
// Bands below this many rows cost more in hand-offs than they save.
constexpr int kMinBandRows = 64;
}  // namespace

// bands_ is built from threads_, not from the argument, so it gets the raised count; threads_ must
// stay declared before it.
PictureScaler::PictureScaler(int threads)
    : threads_(threads < 1 ? 1 : threads),
      bands_(std::make_unique<video_buffers::RowBands>(threads_)) {}

PictureScaler::~PictureScaler() {
  if (ctx_) sws_freeContext(ctx_);
}

bool PictureScaler::Prepare(bool i420, int32_t src_width, int32_t src_height, int32_t width,
                            int32_t height) {
  // Strides and addresses are not part of this key because ScaleBt709 receives them on each call.
  if (ctx_ && i420 == i420_ && src_width == src_width_ && src_height == src_height_ &&
      width == width_ && height == height_) {
    return true;
  }
  if (ctx_) sws_freeContext(ctx_);
  video_buffers::ScalerPlanes src, dst;
  src.format = i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  src.width = src_width;
  src.height = src_height;
  dst.format = AV_PIX_FMT_BGRA;
  dst.rgb = true;
  dst.width = width;
  dst.height = height;
  // BT.709 video range in, full-range RGB out: the shader's equations.
  ctx_ = video_buffers::MakeBt709Scaler(src, dst, SWS_FAST_BILINEAR, threads_);
  if (!ctx_) return false;
  // Recorded only on success. After a failure ctx_ is null, so the next call tries again even with
  // the same sizes.
  i420_ = i420;
  src_width_ = src_width;
  src_height_ = src_height;
  width_ = width;
  height_ = height;
  return true;
}

bool PictureScaler::Convert(const video_buffers::PixelBuffer* picture, uint8_t* dst, size_t stride,
                            int32_t width, int32_t height) {
  if (!picture || !dst || width <= 0 || height <= 0) return false;
  const bool i420 = picture->GetPixelFormat() == video_buffers::PixelFormat::kI420;
  const size_t planes = i420 ? 3 : 2;
  // The plane count is checked before any plane is read: I420 needs three, NV12 two.
  if ((!i420 && picture->GetPixelFormat() != video_buffers::PixelFormat::kNV12) ||
      picture->GetPlaneCount() < planes) {
    return false;
  }
  const int32_t w = picture->GetWidth(), h = picture->GetHeight();
  if (w <= 0 || h <= 0) return false;
  if (w == width && h == height) return ConvertUnscaled(picture, dst, stride);
  if (!Prepare(i420, w, h, width, height)) return false;
  auto* pb = const_cast<video_buffers::PixelBuffer*>(picture);
  video_buffers::ScalerPlanes in;
  in.format = i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  in.width = w;
  in.height = h;
  in.planes = static_cast<int>(planes);
  for (size_t i = 0; i < planes; ++i) {
    in.data[i] = pb->GetBaseAddressOfPlane(i);
    in.linesize[i] = static_cast<int>(pb->GetBytesPerRowOfPlane(i));
    // Each plane counts its own rows: 1920 x 1080 NV12 with 1920-byte rows gives 2073600 bytes of
    // luma and 1036800 of chroma.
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

bool PictureScaler::ConvertUnscaled(const video_buffers::PixelBuffer* picture, uint8_t* dst,
                                    size_t stride) {
  YuvRows in;
  in.y = picture->GetBaseAddressOfPlane(0);
  in.y_stride = picture->GetBytesPerRowOfPlane(0);
  in.cb = picture->GetBaseAddressOfPlane(1);
  in.chroma_stride = picture->GetBytesPerRowOfPlane(1);
  if (picture->GetPixelFormat() == video_buffers::PixelFormat::kI420) {
    in.cr = picture->GetBaseAddressOfPlane(2);
    in.chroma_step = 1;
    // YuvRows has one stride for both chroma planes, so I420 planes with different strides cannot
    // be described and are refused.
    if (picture->GetBytesPerRowOfPlane(2) != in.chroma_stride) return false;
  } else {
    // NV12 interleaves the pair: Cb lies at bytes 0, 2, 4 and Cr at 1, 3, 5, hence the step of 2.
    in.cr = in.cb + 1;
    in.chroma_step = 2;
  }
  if (!in.y || !in.cb || !in.cr) return false;
  const int32_t w = picture->GetWidth();
  // Bands start on even rows (chroma pairs).
  bands_->Run(picture->GetHeight(), 2, kMinBandRows,
              [&](int first, int last) { YuvToBgra(in, w, first, last, dst, stride); });
  return true;
}

}  // namespace remoting
