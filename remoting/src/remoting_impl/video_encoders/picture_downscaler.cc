/*
 * Scales a picture to a requested size, keeping its pixel format. Scale holds on to a scaler
 * context and a buffer pool for one combination of format, source size and target size, and
 * rebuilds both when any of these changes. Failures come back as an empty reference.
 */
#include "remoting/src/remoting_impl/video_encoders/picture_downscaler.h"

#include "platform/video_buffers/bt709_scaler.h"

namespace remoting {
namespace {

// The conversion runs on the encoder's thread, between the grab and the
// encode; a small picture needs no more threads than this.
constexpr int kThreads = 2;

// Describes a buffer to the scaler without copying it; anything but NV12 is treated as BGRA.
video_buffers::ScalerPlanes Planes(const video_buffers::PixelBuffer& picture) {
  video_buffers::ScalerPlanes p;
  const bool nv12 = picture.GetPixelFormat() == video_buffers::PixelFormat::kNV12;
  p.format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
  p.rgb = !nv12;
  p.width = picture.GetWidth();
  p.height = picture.GetHeight();
  p.planes = static_cast<int>(picture.GetPlaneCount());
  for (int i = 0; i < p.planes && i < 2; ++i) {
    const auto plane = static_cast<size_t>(i);
    // libswscale only reads the source.
    p.data[i] = const_cast<uint8_t*>(picture.GetBaseAddressOfPlane(plane));
    p.linesize[i] = static_cast<int>(picture.GetBytesPerRowOfPlane(plane));
    // Counted with the plane's own height: NV12 at 640x360 with a stride of 640 gives 230400 and
    // 115200 bytes.
    p.size[i] = picture.GetBytesPerRowOfPlane(plane) *
                static_cast<size_t>(picture.GetHeightOfPlane(plane));
  }
  return p;
}

}  // namespace

void PictureDownscaler::ScalerFree::operator()(::SwsContext* ctx) const { sws_freeContext(ctx); }

PictureDownscaler::~PictureDownscaler() { Reset(); }

void PictureDownscaler::Reset() {
  ctx_.reset();
  pool_.reset();
}

video_buffers::PixelBufferRef PictureDownscaler::Scale(const video_buffers::PixelBuffer& source,
                                                       int32_t width, int32_t height) {
  const video_buffers::PixelFormat format = source.GetPixelFormat();
  if (width <= 0 || height <= 0 || source.GetPlaneCount() > 2) return {};
  if (!pool_ || pool_->width() != width || pool_->height() != height || format != format_ ||
      source.GetWidth() != src_width_ || source.GetHeight() != src_height_) {
    Reset();
    format_ = format;
    src_width_ = source.GetWidth();
    src_height_ = source.GetHeight();
    pool_ = std::make_unique<video_buffers::PixelBufferPool>(width, height, format, 3);
    // Lends its real strides to the scaler setup and is released at the end of this block.
    video_buffers::PixelBufferRef probe = pool_->CreatePixelBuffer();
    if (!probe) {
      Reset();
      return {};
    }
    // An area average: a picture shrunk for a narrow link keeps its text
    // legible rather than aliased.
    ctx_.reset(
        video_buffers::MakeBt709Scaler(Planes(source), Planes(*probe.get()), SWS_AREA, kThreads));
    if (!ctx_) {
      // The pool must go too: the check above looks at pool_, not ctx_, so a pool left behind
      // would let the next call scale without a context.
      Reset();
      return {};
    }
  }
  video_buffers::PixelBufferRef out = pool_->CreatePixelBuffer();
  // The context and pool stay, so a later call can try again without a rebuild.
  if (!out) return {};
  if (!video_buffers::ScaleBt709(ctx_.get(), kThreads, Planes(source), Planes(*out.get()))) return {};
  return out;
}

}  // namespace remoting
