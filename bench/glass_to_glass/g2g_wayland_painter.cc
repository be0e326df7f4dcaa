// The glass-to-glass bench's painter on a Wayland desktop: a client of the
// compositor (SDL's Wayland video driver) with a full-screen window that
// draws the full-motion picture of picture.h, the clock as a frame code
// across its middle. The texture moves and fresh noise comes every 8 ms, the
// code is redrawn with every picture handed to the compositor (every 2 ms
// or as soon as the compositor takes one). The whole texture is handed to
// the renderer once and shown through a moving window of it: per picture
// only the noise patch is uploaded.
//
//   g2g_wayland_painter
//
// Prints "ready <width> <height>" once its first picture is shown; ends on
// SIGTERM or when the compositor closes the window, with a last line
// "painted <pictures a second> <motion steps a second>" (what it handed
// over: a painter too slow for the picture shows here).
#include <SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/glass_to_glass/picture.h"
#include "platform/screen_capture/frame_code.h"

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
  // The compositor takes what is newest when it draws: no waiting for it.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "g2g_wayland_painter: SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("g2g painter", 0, 0, g2g::kWidth, g2g::kHeight,
                                        SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC,
                                   g2g::kTextureW, g2g::kTextureH)
               : nullptr;
  SDL_Texture* noise =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   g2g::kNoiseW, g2g::kNoiseH)
               : nullptr;
  if (!texture || !noise) {
    std::fprintf(stderr, "g2g_wayland_painter: window: %s\n", SDL_GetError());
    return 1;
  }
  {
    const std::vector<uint32_t> pixels = g2g::MakeTexture();
    if (SDL_UpdateTexture(texture, nullptr, pixels.data(), g2g::kTextureW * 4) != 0) {
      std::fprintf(stderr, "g2g_wayland_painter: texture: %s\n", SDL_GetError());
      return 1;
    }
  }
  std::vector<uint32_t> noise_pixels(static_cast<size_t>(g2g::kNoiseW) * g2g::kNoiseH);
  const int code_top = static_cast<int>(g2g::CodeRowFraction(g2g::Picture::kFullMotion) * g2g::kHeight);
  const SDL_Rect noise_rect{g2g::kNoiseX, g2g::kNoiseY, g2g::kNoiseW, g2g::kNoiseH};
  const auto start = g2g::Clock::now();
  uint32_t seed = 1;
  uint32_t drawn_step = ~0u;
  bool ready = false;
  uint64_t pictures = 0, steps = 0;
  SDL_Rect window_of{0, 0, g2g::kWidth, g2g::kHeight};
  while (!g_stop) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) g_stop = 1;
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    if (width <= 0) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    const auto step = static_cast<uint32_t>((g2g::Clock::now() - start) / g2g::kMotionStep);
    if (step != drawn_step) {
      drawn_step = step;
      ++steps;
      window_of.x = g2g::ScrollOffsetX(step);
      window_of.y = g2g::ScrollOffsetY(step);
      g2g::FillNoise(noise_pixels.data(), g2g::kNoiseW, seed);
      SDL_UpdateTexture(noise, nullptr, noise_pixels.data(), g2g::kNoiseW * 4);
    }
    SDL_RenderCopy(renderer, texture, &window_of, nullptr);
    SDL_RenderCopy(renderer, noise, nullptr, &noise_rect);
    for (const auto& cell : screen_capture::FrameCodeCells(g2g::CodeNow(), g2g::kWidth)) {
      const uint8_t v = cell.white ? 0xFF : 0;
      SDL_SetRenderDrawColor(renderer, v, v, v, 0xFF);
      const SDL_Rect rect{cell.x, code_top + cell.y, cell.size, cell.size};
      SDL_RenderFillRect(renderer, &rect);
    }
    SDL_RenderPresent(renderer);
    ++pictures;
    if (!ready) {
      ready = true;
      std::printf("ready %d %d\n", width, height);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(2ms);
  }
  const double seconds = std::chrono::duration<double>(g2g::Clock::now() - start).count();
  std::printf("painted %.1f %.1f\n", pictures / seconds, steps / seconds);
  std::fflush(stdout);
  SDL_DestroyTexture(noise);
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
