// Draws the newest decoded picture into the view's layer on the main
// thread, letter-boxed or stretched, converting its 4:2:0 planes to RGB in
// the fragment shader, then lets the overlay pass draw over it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/video_buffers/pixel_buffer.h"
#include "platform/gl_renderer/gl_renderer.h"
#include "remoting/src/remoting_impl/video_renderers/video_placement.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_interface.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_software.h"

namespace window_x11 {
class View;
}

namespace remoting {

// Threads: Draw from the render-pacing or decoder thread; GetDevice from the
// decoder thread; SetVideoViewportObserver from any thread; everything else,
// and every GPU call, on the main thread. Destroyed on the main thread.
// On Linux: OpenGL 3.3 via platform/gl_renderer where the GL is a GPU's;
// where it is a software rasteriser, VideoRendererSoftware draws instead
// (X puts of pictures converted on the CPU), chosen once when the layer is
// set up. VELMORA_VIEWER_DRAW=gl or =put forces one way.
class VideoRendererMetal : public VideoRendererInterface {
 public:
  enum class DrawingPath { kOpenGL, kSharedMemoryPut };
  // "gl" or "put".
  static const char* DrawingPathName(DrawingPath path);

  // Where a w x h picture goes in a W x H view.
  using Placement = VideoPlacement;
  static Placement ComputePlacement(double w, double h, double view_width, double view_height,
                                    bool letter_box);

  VideoRendererMetal();
  ~VideoRendererMetal() override;

  void OnUserConfigChanged(const UserConfig& config) override;
  bool Init(void* view) override;
  void SetVideoViewportObserver(VideoViewportObserver* observer) override;
  void Terminate() override {}
  void SetGuiRenderPass(GuiRenderPass* pass) override { gui_render_pass_ = pass; }
  bool Draw(const VideoResourceInterface* resource) override;
  void* GetDevice() override { return device_.load(); }
  bool ToggleFullscreen() override;
  bool IsFullscreen() override { return fullscreen_; }

  // Main thread: the redraw that Draw posts. On the put path it returns
  // once the window system has taken the picture; a redraw in which
  // neither the picture nor the overlay changed puts nothing.
  void DrawOnMain();
  // The way pictures reach the window (decided at the layer's set-up).
  DrawingPath drawing_path() const { return path_; }
  // Test support: the layer (null before it is set up), and the picture
  // uploads made so far.
  gl_renderer::Layer* layer_for_testing() const { return platform_ ? platform_->layer.get() : nullptr; }
  uint64_t uploads_for_testing() const {
    return platform_ && platform_->texture_cache ? platform_->texture_cache->uploads() : 0;
  }
  // Put path: pictures converted, and redraws that put anything.
  uint64_t conversions_for_testing() const;
  uint64_t puts_for_testing() const;
  // Put path: times the overlay's draw lists were rasterised.
  uint64_t overlay_rasterised_for_testing() const;

 private:
  struct Platform {
    std::unique_ptr<gl_renderer::Layer> layer;
    std::unique_ptr<gl_renderer::CommandQueue> queue;
    std::unique_ptr<gl_renderer::TextureCache> texture_cache;
    std::unique_ptr<gl_renderer::RenderPipelineState> pipeline;
    std::unique_ptr<gl_renderer::Buffer> vertex_buffer;
    std::unique_ptr<gl_renderer::Buffer> uniform_buffer;
  };
  // Steps of Init that need the view's layer, which exists once the view is
  // in its window.
  bool SetUpLayer();
  void ReportViewport(const Placement& placement, uint64_t video_width, uint64_t video_height);
  // The redraw on the software renderer.
  void DrawOnMainSoftware();

  // Main thread.
  window_x11::View* view_ = nullptr;
  bool layer_pending_ = false;  // Init came before the view had its layer
  bool fullscreen_ = false;
  std::mutex observer_lock_;
  VideoViewportObserver* observer_ = nullptr;
  UserConfig config_;
  GuiRenderPass* gui_render_pass_ = nullptr;
  std::unique_ptr<Platform> platform_;
  DrawingPath path_ = DrawingPath::kOpenGL;
  std::unique_ptr<VideoRendererSoftware> software_;  // the put path, when chosen
  // The GL path's NV12 copies of I420 pictures.
  std::unique_ptr<video_buffers::PixelBufferPool> nv12_pool_;
  std::atomic<void*> device_{nullptr};
  std::mutex frame_lock_;
  video_buffers::PixelBufferRef newest_;
  bool newest_uploaded_ = false;  // frame lock; its planes are in the textures
  // One redraw waits on the main queue at most; later requests join it.
  std::atomic<bool> redraw_posted_{false};
  // The main thread's checker and the task safety flag of the redraws it
  // runs (WebRTC's; kept out of this header, which the overlay's targets
  // include without WebRTC).
  struct MainThread;
  const std::unique_ptr<MainThread> main_thread_;
  int32_t reported_x_ = 0, reported_y_ = 0, reported_width_ = 0, reported_height_ = 0;
  uint64_t reported_video_width_ = 0, reported_video_height_ = 0;
};

}  // namespace remoting
