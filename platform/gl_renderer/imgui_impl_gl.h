// The overlay library's GPU backend over this drawing layer: it rasterises
// the library's draw lists into the render pass that the caller opened.
//
// Threads: main thread only (the thread that owns the view's context).
#pragma once

struct ImDrawData;

namespace gl_renderer {

class CommandBuffer;
class Device;
class RenderCommandEncoder;
struct RenderPassDescriptor;

// Sets the backend up for the current library context on `device`'s GL
// context. False without a device or context.
bool ImGuiImplGlInit(Device* device);
void ImGuiImplGlShutdown();
// Before the library's own new frame: creates the backend's objects (font
// atlas texture, shaders) at the first call.
void ImGuiImplGlNewFrame(const RenderPassDescriptor* pass);
// Draws `data` with `encoder`, which the caller created on `command_buffer`
// from a pass that loads what is already in the drawable.
void ImGuiImplGlRenderDrawData(ImDrawData* data, CommandBuffer* command_buffer,
                                  RenderCommandEncoder* encoder);

}  // namespace gl_renderer
