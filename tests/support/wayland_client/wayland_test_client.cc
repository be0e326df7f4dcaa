// velmora_wayland_test_client: a native client of a Wayland compositor for
// the hosting tests. Full screen, it draws numbered frames (the frame code
// along its top edge, a band that moves) every 30 ms and writes a line to
// standard output for each:
//   ready <width> <height>             the window is shown at that size
//   drew <n>                           frame n is on the screen
// Ends on SIGTERM or when the compositor closes the window. Test code only.
#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/screen_capture/frame_code.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Fill(SDL_Renderer* renderer, uint32_t rgb, int x, int y, int w, int h) {
  SDL_SetRenderDrawColor(renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
  const SDL_Rect rect{x, y, w, h};
  SDL_RenderFillRect(renderer, &rect);
}

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("velmora wayland test client", 0, 0, 640, 480,
                                        SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "window: %s\n", SDL_GetError());
    return 1;
  }
  bool ready = false;
  uint32_t number = 0;
  uint32_t next_frame = SDL_GetTicks();
  while (!g_stop) {
    SDL_Event event;
    while (SDL_WaitEventTimeout(&event, 5)) {
      if (event.type == SDL_QUIT) g_stop = 1;
    }
    if (static_cast<int32_t>(SDL_GetTicks() - next_frame) < 0) continue;
    next_frame += 30;
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    if (width <= 0) continue;
    ++number;
    Fill(renderer, 0x204060, 0, 0, width, height);
    Fill(renderer, 0xC08020, static_cast<int>((number * 16) % static_cast<uint32_t>(width)), 100, 120, 500);
    for (const auto& cell : screen_capture::FrameCodeCells(number, width)) {
      Fill(renderer, cell.white ? 0xFFFFFF : 0, cell.x, cell.y, cell.size, cell.size);
    }
    SDL_RenderPresent(renderer);
    if (!ready) {
      ready = true;
      Line("ready " + std::to_string(width) + " " + std::to_string(height));
    }
    Line("drew " + std::to_string(number));
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
