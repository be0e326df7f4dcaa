// Tests of the overlay in a real window: the content view that hands the
// window's mouse events to the overlay, a cursor capture that does nothing,
// and a uniform grey picture to draw behind it.
#pragma once

#include <cstring>
#include <memory>

#include "platform/window_x11/window.h"
#include "platform/video_buffers/pixel_buffer.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"

namespace remoting::testing {

class OverlayTestView : public window_x11::View {
 public:
  ImGuiRendererBase* overlay = nullptr;
  void Layout() override {
    window_x11::OpenGLLayer* gl = layer();
    if (!gl) return;
    gl->set_frame(bounds());
    gl->set_drawable_size(bounds().size);
  }
  void MouseDown(const window_x11::Event& e) override { Forward(e); }
  void MouseUp(const window_x11::Event& e) override { Forward(e); }
  void MouseMoved(const window_x11::Event& e) override { Forward(e); }
  void MouseDragged(const window_x11::Event& e) override { Forward(e); }
  void ScrollWheel(const window_x11::Event& e) override { Forward(e); }
  void KeyDown(const window_x11::Event& e) override { Forward(e); }
  void KeyUp(const window_x11::Event& e) override { Forward(e); }
  bool AcceptsFirstResponder() const override { return true; }
  void ViewDidMoveToWindow() override {
    if (window()) window()->MakeFirstResponder(this);
  }

 private:
  void Forward(const window_x11::Event& e) {
    WindowMessage message;
    message.event = &e;
    if (overlay) overlay->HandleWindowMessage(message);
  }
};

// The overlay's tests take the shared cursor capture fake.
using StubCapture = FakeCursorCapture;

// A uniform grey NV12 picture (video range 126 -> 128 in RGB).
inline std::unique_ptr<VideoResourcePixelBuffer> GreyPicture(int w, int h) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
  for (int r = 0; r < h; ++r) {
    std::memset(pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0), 126, w);
  }
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    std::memset(pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1), 128,
                pb->GetWidthOfPlane(1) * 2);
  }
  return std::make_unique<VideoResourcePixelBuffer>(std::move(pb), 0, 0);
}

}  // namespace remoting::testing
