#include "remoting/src/remoting_impl/video_renderers/video_renderer_software.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/gl_renderer/gl_renderer.h"
#include "platform/window_x11/window.h"
#include "platform/window_x11/window_image.h"
#include "remoting/src/remoting_impl/video_renderers/gui_render_pass.h"
#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

namespace remoting {
namespace {

using gl_renderer::PixelBox;

// Copies the box of one BGRA image into the same box of another.
void CopyBox(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
             const PixelBox& box) {
  if (box.empty()) return;
  for (int32_t r = box.y; r < box.y + box.h; ++r) {
    std::memcpy(dst + r * dst_stride + static_cast<size_t>(box.x) * 4,
                src + r * src_stride + static_cast<size_t>(box.x) * 4, static_cast<size_t>(box.w) * 4);
  }
}

// Blends premultiplied BGRA `over` onto the box of `dst`: d = o + d (255 -
// a) / 255 per channel, two channels at a time in each 32-bit word,
// saturated (a rounded overlay may exceed its coverage by one).
void BlendBox(const uint8_t* over, size_t over_stride, uint8_t* dst, size_t dst_stride,
              const PixelBox& box) {
  for (int32_t r = box.y; r < box.y + box.h; ++r) {
    const uint8_t* o = over + r * over_stride + static_cast<size_t>(box.x) * 4;
    uint8_t* d = dst + r * dst_stride + static_cast<size_t>(box.x) * 4;
    for (int32_t c = 0; c < box.w; ++c) {
      uint32_t src, out;
      std::memcpy(&src, o + c * 4, 4);
      const uint32_t keep = 255 - (src >> 24);
      if (keep == 255) continue;
      std::memcpy(&out, d + c * 4, 4);
      uint32_t rb = (out & 0x00ff00ffu) * keep + 0x00800080u;
      rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
      uint32_t ag = ((out >> 8) & 0x00ff00ffu) * keep + 0x00800080u;
      ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
      rb += src & 0x00ff00ffu;
      ag += (src >> 8) & 0x00ff00ffu;
      rb = (rb | (((rb & 0x01000100u) >> 8) * 0xffu)) & 0x00ff00ffu;
      ag = (ag | (((ag & 0x01000100u) >> 8) * 0xffu)) & 0x00ff00ffu;
      out = rb | (ag << 8);
      std::memcpy(d + c * 4, &out, 4);
    }
  }
}

// Copies the box of `src` into `dst` except where `hole` lies (the part
// about to be drawn anew): the bands above, below, left and right of it.
void CopyBoxAround(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   const PixelBox& box, const PixelBox& hole) {
  const PixelBox inner = gl_renderer::Intersect(box, hole);
  if (inner.empty()) return CopyBox(src, src_stride, dst, dst_stride, box);
  CopyBox(src, src_stride, dst, dst_stride, PixelBox{box.x, box.y, box.w, inner.y - box.y});
  CopyBox(src, src_stride, dst, dst_stride,
          PixelBox{box.x, inner.y + inner.h, box.w, box.y + box.h - inner.y - inner.h});
  CopyBox(src, src_stride, dst, dst_stride, PixelBox{box.x, inner.y, inner.x - box.x, inner.h});
  CopyBox(src, src_stride, dst, dst_stride,
          PixelBox{inner.x + inner.w, inner.y, box.x + box.w - inner.x - inner.w, inner.h});
}

void FillBlack(uint8_t* dst, size_t stride, const PixelBox& box) {
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  for (int32_t r = box.y; r < box.y + box.h; ++r) {
    uint8_t* d = dst + r * stride + static_cast<size_t>(box.x) * 4;
    for (int32_t c = 0; c < box.w; ++c) std::memcpy(d + c * 4, kBlack, 4);
  }
}

}  // namespace

std::unique_ptr<VideoRendererSoftware> VideoRendererSoftware::Create(window_x11::View* view,
                                                                     gl_renderer::Device* device) {
  window_x11::Window* window = view ? view->window() : nullptr;
  auto image = window_x11::WindowImage::ForWindow(window);
  if (!image) return nullptr;
  return std::unique_ptr<VideoRendererSoftware>(
      new VideoRendererSoftware(view, std::move(image), device));
}

VideoRendererSoftware::VideoRendererSoftware(window_x11::View* view,
                                             std::unique_ptr<window_x11::WindowImage> image,
                                             gl_renderer::Device* device)
    : view_(view),
      image_(std::move(image)),
      overlay_(std::make_unique<gl_renderer::OverlayReadback>(device)),
      scaler_(std::make_unique<PictureScaler>(
          std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4))) {}

VideoRendererSoftware::~VideoRendererSoftware() = default;

bool VideoRendererSoftware::shared_memory() const { return image_->shared_memory(); }

void VideoRendererSoftware::Draw(gl_renderer::Layer* layer,
                                 const video_buffers::PixelBufferRef& newest, bool fresh,
                                 bool letter_box, GuiRenderPass* gui,
                                 const ViewportReport& report) {
  window_x11::OpenGLLayer* gl = view_->layer();
  const int32_t width = layer->drawable_width(), height = layer->drawable_height();
  if (width <= 0 || height <= 0 || !gl) return;
  const bool yuv = newest && (newest->GetPixelFormat() == video_buffers::PixelFormat::kNV12 ||
                              newest->GetPixelFormat() == video_buffers::PixelFormat::kI420);
  const video_buffers::PixelBuffer* picture = yuv ? newest.get() : nullptr;
  window_x11::WindowImage& image = *image_;
  const PixelBox all{0, 0, width, height};
  // A new size: a new image, bars and picture drawn into it afresh.
  if (image.width() != width || image.height() != height) {
    if (!image.Resize(width, height)) {
      spdlog::info("No current drawable");
      return;
    }
    if (!under_.Reset(static_cast<size_t>(image.stride()) * height)) {
      spdlog::info("No current drawable");
      return;
    }
    placed_ = false;
  }
  // What the window system lost is put again whole.
  const bool put_all = gl->exposures() != exposures_;
  exposures_ = gl->exposures();

  PixelBox placement;
  if (picture) {
    const int32_t w = picture->GetWidth(), h = picture->GetHeight();
    const VideoPlacement p = PlaceVideo(w, h, width, height, letter_box);
    placement = Intersect(PixelBox{p.x, p.y, p.width, p.height}, all);
    // The viewport in the view's points, as the input side maps pointers.
    report(PlaceVideo(w, h, layer->bounds_width(), layer->bounds_height(), letter_box),
           static_cast<uint64_t>(w), static_cast<uint64_t>(h));
  }
  // The bars are cleared only when the picture's rectangle moves (a new
  // window size, picture size or aspect choice).
  const bool rebuild = !placed_ || !(placement == placement_);
  const bool convert = picture && (rebuild || fresh);

  // The overlay: drawn offscreen, read back where it changed.
  gl_renderer::OverlayReadback& overlay = *overlay_;
  overlay.BeginFrame();
  if (gui) {
    GuiRenderPass::RenderPassContext context;
    context.overlay_readback = &overlay;
    gui->DrawGui(&context);
  }
  if (!overlay.captured()) overlay.Clear();
  const PixelBox clip = Intersect(all, PixelBox{0, 0, overlay.width(), overlay.height()});
  const PixelBox before = Intersect(overlay.previous_covered(), all);
  const PixelBox now = Intersect(overlay.covered(), clip);
  uint8_t* pixels = image.pixels();
  const size_t stride = static_cast<size_t>(image.stride());

  PixelBox dirty;
  if (rebuild || convert) {
    if (rebuild) {
      FillBlack(pixels, stride, all);
    } else {
      CopyBoxAround(under_.data(), stride, pixels, stride, before, placement);
    }
    if (convert) {
      uint8_t* origin = pixels + placement.y * stride + static_cast<size_t>(placement.x) * 4;
      if (scaler_->Convert(picture, origin, stride, placement.w, placement.h)) {
        ++conversions_;
      } else {
        FillBlack(pixels, stride, placement);
      }
    }
    CopyBox(pixels, stride, under_.data(), stride, now);
    BlendBox(overlay.pixels(), overlay.stride(), pixels, stride, now);
    dirty = rebuild ? all : Bound(placement, Bound(before, now));
    placement_ = placement;
    placed_ = true;
  } else if (!overlay.changed().empty()) {
    const PixelBox changed = Intersect(overlay.changed(), all);
    const PixelBox restore = Intersect(changed, before);
    const PixelBox blend = Intersect(changed, now);
    CopyBox(under_.data(), stride, pixels, stride, restore);
    CopyBox(pixels, stride, under_.data(), stride, blend);
    BlendBox(overlay.pixels(), overlay.stride(), pixels, stride, blend);
    dirty = changed;
  }
  if (put_all) dirty = all;
  if (dirty.empty()) return;  // nothing changed: nothing to show
  image.Put(dirty.x, dirty.y, dirty.w, dirty.h);
  // A put the server refused (the window went under it) is not counted;
  // the image itself stays whole for the next one.
  if (image.Flush()) ++puts_;
}

}  // namespace remoting
