// The dispatcher of the session window's events: keys by their physical
// position (the window system's scan code, so a key is the same key on any
// layout) to PC set-1 scan codes, mouse buttons, motion, wheel and tablet
// events. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_apple.h"

namespace window_x11 {
struct Event;
}

namespace remoting {

class CursorCaptureBase;

// On Linux: SDL2 window events via platform/window_x11.
class InputDispatcherOSX : public InputDispatcherApple {
 public:
  // The pairs of window-system key code and PC set-1 scan code (the 104 of
  // an ANSI keyboard, then the ISO and JIS keys), in their stored order.
  // The host's injector uses the same pairs reversed.
  static const std::vector<std::pair<uint16_t, uint32_t>>& KeyCodeTable();

  // `cursor_capture` is stored, not used.
  InputDispatcherOSX(InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
                     GamepadState* gamepad_states, CursorCaptureBase* cursor_capture,
                     gamepad_sdl::ControllerCenter* center = nullptr);

  // Decodes the message's window event into at most one InputEvent for the
  // observer. Always false.
  bool HandleInputMessage(const WindowMessage& message) override;

 private:
  void HandleKey(uint16_t key_code, bool key_up);
  void HandlePen(const window_x11::Event& event);

  std::map<uint16_t, uint32_t> key_map_;
  CursorCaptureBase* const cursor_capture_;
};

}  // namespace remoting
