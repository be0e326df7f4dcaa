// The GPU backend as the library's OpenGL 3 renderer on the layer's context.
#include "platform/gl_renderer/imgui_impl_gl.h"

#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "platform/gl_renderer/gl_renderer.h"

namespace gl_renderer {

bool ImGuiImplGlInit(Device* device) {
  if (!device || !device->MakeCurrent()) return false;
  return ImGui_ImplOpenGL3_Init("#version 330");
}

void ImGuiImplGlShutdown() { ImGui_ImplOpenGL3_Shutdown(); }

void ImGuiImplGlNewFrame(const RenderPassDescriptor* pass) { ImGui_ImplOpenGL3_NewFrame(); }

void ImGuiImplGlRenderDrawData(ImDrawData* data, CommandBuffer* command_buffer,
                                  RenderCommandEncoder* encoder) {
  // The encoder has bound the drawable and loaded its content; the GL
  // renderer sets its own viewport, blending and scissor and restores them.
  if (!data || !encoder) return;
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

}  // namespace gl_renderer
