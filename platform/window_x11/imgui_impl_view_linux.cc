// The platform backend as the library's SDL2 backend on the view's SDL
// window; events reach it through the view, not from SDL's queue.
#include <SDL.h>

#include <algorithm>
#include <set>
#include <vector>

#include "backends/imgui_impl_sdl.h"
#include "imgui.h"
#include "platform/window_x11/imgui_impl_view.h"
#include "platform/window_x11/window.h"

namespace window_x11 {
namespace {

// The library reads which keys are down once a frame: a key pressed and
// released between two frames (a tap, or a tool's key stroke) would never
// be seen. Its release is held back until a frame has seen it down, as the
// backend already does for mouse buttons.
struct KeyLatch {
  std::set<SDL_Scancode> unseen;   // pressed since the last frame
  std::vector<SDL_Event> held;     // their releases, for the frame after next
  std::vector<SDL_Event> ready;    // releases of keys the last frame saw down
};
KeyLatch& Latch() {
  static KeyLatch latch;  // main thread only, one library context at a time
  return latch;
}

// Where the window's own motion events last put the pointer. The backend
// asks X for the pointer's place, and while a button is held (its pointer
// capture) the answer stays where the press was: a drag (a slider's)
// would not move. The events keep coming, so they decide while a button is
// held.
struct PointerTrack {
  bool known = false;
  float x = 0.f, y = 0.f;
};
PointerTrack& Pointer() {
  static PointerTrack pointer;  // main thread only, as the latch
  return pointer;
}

}  // namespace

bool ImGuiImplViewInit(View* view) {
  Window* window = view ? view->window() : nullptr;
  OpenGLLayer* layer = view ? view->layer() : nullptr;
  if (!window || !window->native_handle() || !layer || !(layer->valid() || layer->without_opengl())) {
    return false;
  }
  // Gamepad navigation reads SDL's game controllers.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  Latch() = KeyLatch();
  Pointer() = PointerTrack();
  return ImGui_ImplSDL2_InitForOpenGL(static_cast<SDL_Window*>(window->native_handle()),
                                      layer->context());
}

void ImGuiImplViewShutdown() {
  Latch() = KeyLatch();
  Pointer() = PointerTrack();
  ImGui_ImplSDL2_Shutdown();
}

void ImGuiImplViewNewFrame(View* view) {
  KeyLatch& latch = Latch();
  // Releases of keys the previous frame saw down reach this frame; those of
  // keys pressed since then wait for the next one.
  std::vector<SDL_Event> ready = std::move(latch.ready);
  latch.ready = std::move(latch.held);
  latch.held.clear();
  latch.unseen.clear();
  for (const SDL_Event& event : ready) ImGui_ImplSDL2_ProcessEvent(&event);
  ImGui_ImplSDL2_NewFrame();
  // While a button is held, the pointer is where the window's events last
  // reported it.
  ImGuiIO& io = ImGui::GetIO();
  const PointerTrack& pointer = Pointer();
  const bool held = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2];
  if (held && pointer.known && ImGui::IsMousePosValid(&io.MousePos) && !io.WantSetMousePos) {
    io.MousePos = ImVec2(pointer.x, pointer.y);
  }
}

bool ImGuiImplViewHandleEvent(const Event& event) {
  if (!event.native) return false;
  const auto* sdl = static_cast<const SDL_Event*>(event.native);
  if (sdl->type == SDL_MOUSEMOTION) {
    Pointer() = {true, static_cast<float>(sdl->motion.x), static_cast<float>(sdl->motion.y)};
  } else if (sdl->type == SDL_MOUSEBUTTONDOWN) {
    Pointer() = {true, static_cast<float>(sdl->button.x), static_cast<float>(sdl->button.y)};
  }
  KeyLatch& latch = Latch();
  if (sdl->type == SDL_KEYDOWN) {
    const SDL_Scancode code = sdl->key.keysym.scancode;
    latch.unseen.insert(code);
    // Down again before its release reached the library: it stays down.
    for (auto* queue : {&latch.ready, &latch.held}) {
      queue->erase(std::remove_if(queue->begin(), queue->end(),
                                  [code](const SDL_Event& e) { return e.key.keysym.scancode == code; }),
                   queue->end());
    }
  } else if (sdl->type == SDL_KEYUP) {
    const SDL_Scancode code = sdl->key.keysym.scancode;
    if (latch.unseen.count(code)) {
      latch.held.push_back(*sdl);
      return true;
    }
    // A release whose key is waiting already: keep the order.
    for (const auto* queue : {&latch.ready, &latch.held}) {
      for (const SDL_Event& e : *queue) {
        if (e.key.keysym.scancode == code) {
          latch.held.push_back(*sdl);
          return true;
        }
      }
    }
  }
  return ImGui_ImplSDL2_ProcessEvent(sdl);
}

}  // namespace window_x11
