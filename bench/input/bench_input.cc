// Viewer input latency: from an SDL event to its control message handed to
// the data channel (window translation, dispatcher, input handler, proxy).
// Prints "<name> <value> <unit>" lines.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/input/input_e2e.h"
#include "platform/window_x11/sdl_event_linux.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"
#include "remoting/src/remoting_impl/input_handlers/input_handler.h"
#include "remoting/src/remoting_impl/input_handlers/testing/recording_channel.h"

namespace {

constexpr int kEvents = 20000;

// Cycles through four slots: two mouse moves, a W key press and a left button release. For i = 5,
// 5 % 4 is 1, so it is a move to (105, 105). Presses and releases are not paired: the key never
// goes up and the button never goes down.
SDL_Event MakeEvent(int i) {
  SDL_Event e{};
  switch (i % 4) {
    case 0:
    case 1:
      e.type = SDL_MOUSEMOTION;
      e.motion.x = 100 + i % 1000;
      e.motion.y = 100 + i % 700;
      e.motion.xrel = 1;
      e.motion.yrel = -1;
      break;
    case 2:
      e.type = SDL_KEYDOWN;
      e.key.keysym.scancode = SDL_SCANCODE_W;
      break;
    default:
      e.type = SDL_MOUSEBUTTONUP;
      e.button.button = SDL_BUTTON_LEFT;
      break;
  }
  return e;
}

// Takes its own copy to sort, so the caller's order survives. The index is p times the count,
// rounded down and capped at the last element: 20000 values at 0.99 give index 19800. The list
// must not be empty.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

}  // namespace

int main() {
  remoting::testing::RecordingChannel channel;
  remoting::InputHandler handler(channel.proxy(), nullptr, nullptr);
  std::array<remoting::GamepadState, 4> states{};
  remoting::InputDispatcherOSX dispatcher(&handler, nullptr, states.data(), nullptr);
  std::vector<double> ms;
  ms.reserve(kEvents);
  size_t sent = 0;
  for (int i = 0; i < kEvents; ++i) {
    const SDL_Event sdl = MakeEvent(i);
    const auto start = std::chrono::steady_clock::now();
    window_x11::Event event;
    // An event that fails to translate still adds a time sample but no message, so the count falls
    // short and the exit code becomes 1.
    if (window_x11::TranslateSdlEvent(&sdl, true, &event)) {
      dispatcher.HandleInputMessage(remoting::WindowMessage{&event});
    }
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // Runs after the end time is taken, so draining is never part of a sample. It happens at i =
    // 999, 1999 and so on.
    if (i % 1000 == 999) sent += channel.Take().size();  // keep the recorder small
  }
  sent += channel.Take().size();
  std::printf("input_viewer_ms_p50 %.4f ms\n", Percentile(ms, 0.50));
  std::printf("input_viewer_ms_p99 %.4f ms\n", Percentile(ms, 0.99));
  // Every event became one message.
  std::printf("input_viewer_messages %zu count\n", sent);
  const int e2e = bench_input::RunInputE2e();
  // The end-to-end run happens even when messages are missing; either failure gives exit code 1.
  return sent == kEvents && e2e == 0 ? 0 : 1;
}
