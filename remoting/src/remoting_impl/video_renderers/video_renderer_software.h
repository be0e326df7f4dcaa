// The viewer's software renderer: where the OpenGL is a software
// rasteriser, drawing a picture costs more than putting it. The picture is
// scaled and converted on the CPU into the window's image and put on the
// X11 window (an X shared-memory put where the server can attach this
// process's memory); the overlay is rasterised offscreen, read back where
// it changed and blended over the picture. Only what changed is put.
//
// Threads: main thread only. Made and owned by VideoRendererMetal, which
// chooses it once, when the view's layer is set up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gl_renderer/imgui_impl_gl.h"
#include "platform/video_buffers/pixel_buffer.h"
#include "platform/video_buffers/zero_pages.h"
#include "remoting/src/remoting_impl/video_renderers/video_placement.h"

namespace gl_renderer {
class Device;
class Layer;
}  // namespace gl_renderer
namespace window_x11 {
class View;
class WindowImage;
}  // namespace window_x11

namespace remoting {

class GuiRenderPass;
class PictureScaler;

class VideoRendererSoftware {
 public:
  // Where the picture lies in the view's points, and its size in pixels.
  using ViewportReport =
      std::function<void(const VideoPlacement& placement, uint64_t width, uint64_t height)>;

  // The renderer for `view`'s window; `device` is the view's GL device,
  // on which the overlay is rasterised. Null when the window takes no X
  // put (no X11 window, another pixel layout).
  static std::unique_ptr<VideoRendererSoftware> Create(window_x11::View* view,
                                                       gl_renderer::Device* device);
  ~VideoRendererSoftware();
  VideoRendererSoftware(const VideoRendererSoftware&) = delete;
  VideoRendererSoftware& operator=(const VideoRendererSoftware&) = delete;

  // One redraw into `layer`'s drawable size: `picture` (NV12 or I420, or none) is
  // converted when `fresh` or when its place moved, `gui` draws the overlay.
  // Returns once the window system has taken what changed; puts nothing
  // when neither the picture nor the overlay changed.
  void Draw(gl_renderer::Layer* layer, const video_buffers::PixelBufferRef& picture, bool fresh,
            bool letter_box, GuiRenderPass* gui, const ViewportReport& report);

  bool shared_memory() const;
  // Test support: pictures converted, redraws that put anything, and the
  // times the overlay's draw lists were rasterised.
  uint64_t conversions() const { return conversions_; }
  uint64_t puts() const { return puts_; }
  uint64_t overlay_rasterised() const { return overlay_->rasterised(); }

 private:
  VideoRendererSoftware(window_x11::View* view, std::unique_ptr<window_x11::WindowImage> image,
                        gl_renderer::Device* device);

  window_x11::View* const view_;
  const std::unique_ptr<window_x11::WindowImage> image_;
  const std::unique_ptr<gl_renderer::OverlayReadback> overlay_;
  const std::unique_ptr<PictureScaler> scaler_;
  // The image without the overlay, valid in the box the overlay covers: the
  // overlay can change without converting the picture again.
  video_buffers::ZeroPages under_;
  gl_renderer::PixelBox placement_;  // where the picture is in the image (pixels)
  bool placed_ = false;              // the image holds the placement's bars (and picture)
  uint64_t exposures_ = 0;
  uint64_t conversions_ = 0;
  uint64_t puts_ = 0;
};

}  // namespace remoting
