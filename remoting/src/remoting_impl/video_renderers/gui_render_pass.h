// The overlay's drawing step inside the renderer's frame.
#pragma once

namespace gl_renderer {
class CommandBuffer;
class OverlayReadback;
struct RenderPassDescriptor;
}  // namespace gl_renderer

namespace remoting {

class GuiRenderPass {
 public:
  // Filled by the renderer for each frame. The renderer has ended its own
  // encoder and set the pass to load the video it drew; the overlay opens
  // its own encoder from the two.
  // Where the renderer puts pictures on the window itself (no GPU), it
  // gives no pass but a read-back: the overlay is captured into it.
  struct RenderPassContext {
    gl_renderer::CommandBuffer* command_buffer = nullptr;
    gl_renderer::RenderPassDescriptor* render_pass_descriptor = nullptr;
    gl_renderer::OverlayReadback* overlay_readback = nullptr;
  };

  virtual ~GuiRenderPass() = default;
  // Main thread, once per drawn frame.
  virtual void DrawGui(const RenderPassContext* context) = 0;
};

}  // namespace remoting
