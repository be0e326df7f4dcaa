// The viewer's renderer as the session core drives it.
#pragma once

#include <cstdint>

#include "remoting/src/remoting_impl/user_config.h"
#include "remoting/src/remoting_impl/video_renderers/gui_render_pass.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_interface.h"

namespace remoting {

class VideoRendererInterface : public UserConfigObserverInterface {
 public:
  // Told where the picture lies in the view (points, origin top left) and
  // the picture's size in pixels. Called on the main thread.
  class VideoViewportObserver {
   public:
    virtual ~VideoViewportObserver() = default;
    virtual void OnVideoViewportChanged(int32_t x, int32_t y, int32_t width, int32_t height,
                                        int32_t video_width, int32_t video_height) = 0;
  };

  // Main thread: the platform view (window_x11::View*). False on failure.
  virtual bool Init(void* view) = 0;
  // Any thread. Not owned.
  virtual void SetVideoViewportObserver(VideoViewportObserver* observer) = 0;
  virtual void Terminate() = 0;
  // Main thread. Not owned; null: no overlay pass.
  virtual void SetGuiRenderPass(GuiRenderPass* pass) = 0;
  // Render-pacing thread or decoder thread (serialised by the caller): keeps
  // the picture (when given) and asks the main thread for a redraw.
  virtual bool Draw(const VideoResourceInterface* resource) = 0;
  // The GPU device (opaque; null before the layer is set up).
  virtual void* GetDevice() = 0;
  // Main thread. The new full-screen state.
  virtual bool ToggleFullscreen() = 0;
  virtual bool IsFullscreen() = 0;
};

}  // namespace remoting
