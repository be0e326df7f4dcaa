// The GPU backend as the library's OpenGL 3 renderer on the layer's context.
#include "platform/metal/imgui_impl_metal.h"

#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "platform/metal/metal.h"

namespace metal {

bool ImGuiImplMetalInit(Device* device) {
  if (!device || !device->MakeCurrent()) return false;
  return ImGui_ImplOpenGL3_Init("#version 330");
}

void ImGuiImplMetalShutdown() { ImGui_ImplOpenGL3_Shutdown(); }

void ImGuiImplMetalNewFrame(const RenderPassDescriptor* pass) { ImGui_ImplOpenGL3_NewFrame(); }

void ImGuiImplMetalRenderDrawData(ImDrawData* data, CommandBuffer* command_buffer,
                                  RenderCommandEncoder* encoder) {
  // The encoder has bound the drawable and loaded its content; the GL
  // renderer sets its own viewport, blending and scissor and restores them.
  if (!data || !encoder) return;
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

}  // namespace metal
