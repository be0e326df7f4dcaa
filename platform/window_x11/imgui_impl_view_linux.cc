// The platform backend as the library's SDL2 backend on the view's SDL
// window; events reach it through the view, not from SDL's queue.
#include <SDL.h>

#include "backends/imgui_impl_sdl.h"
#include "imgui.h"
#include "platform/window_x11/imgui_impl_view.h"
#include "platform/window_x11/window.h"

namespace window_x11 {

bool ImGuiImplViewInit(View* view) {
  Window* window = view ? view->window() : nullptr;
  OpenGLLayer* layer = view ? view->layer() : nullptr;
  if (!window || !window->native_handle() || !layer || !layer->valid()) return false;
  // Gamepad navigation reads SDL's game controllers.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  return ImGui_ImplSDL2_InitForOpenGL(static_cast<SDL_Window*>(window->native_handle()),
                                      layer->context());
}

void ImGuiImplViewShutdown() { ImGui_ImplSDL2_Shutdown(); }

void ImGuiImplViewNewFrame(View* view) { ImGui_ImplSDL2_NewFrame(); }

bool ImGuiImplViewHandleEvent(const Event& event) {
  if (!event.native) return false;
  return ImGui_ImplSDL2_ProcessEvent(static_cast<const SDL_Event*>(event.native));
}

}  // namespace window_x11
