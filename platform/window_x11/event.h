// One window-system event as a view receives it.
#pragma once

#include <cstdint>

namespace window_x11 {

enum class EventType {
  kMouseMoved,
  kLeftMouseDown,
  kLeftMouseUp,
  kLeftMouseDragged,
  kRightMouseDown,
  kRightMouseUp,
  kRightMouseDragged,
  kOtherMouseDown,
  kOtherMouseUp,
  kOtherMouseDragged,
  kKeyDown,
  kKeyUp,
  kFlagsChanged,
  kScrollWheel,
  kTabletPoint,
  kFocusLost,  // the window stopped receiving keyboard input
};

// Modifier keys held while the event happened.
enum ModifierFlags : uint32_t {
  kModifierCapsLock = 1u << 16,
  kModifierShift = 1u << 17,
  kModifierControl = 1u << 18,
  kModifierOption = 1u << 19,
  kModifierCommand = 1u << 20,
};

struct Event {
  EventType type = EventType::kMouseMoved;
  double timestamp_seconds = 0;  // since the event system started
  uint32_t window_number = 0;
  // Pointer position in the window's content, in points, origin top left.
  double x = 0;
  double y = 0;
  // Relative motion for mouse events, scroll amounts for kScrollWheel.
  double delta_x = 0;
  double delta_y = 0;
  bool has_precise_scrolling_deltas = false;
  int button_number = 0;  // 0 left, 1 right, 2 and up the others
  int click_count = 0;
  // Keys: the physical key (the platform's key code), the layout's key, and
  // whether this is an auto-repeat.
  uint16_t key_code = 0;
  uint32_t key_symbol = 0;
  bool is_repeat = false;
  uint32_t modifier_flags = 0;
  // kFlagsChanged: whether the modifier key itself is now held, from the
  // key's own down and up (the flags cannot tell left from right).
  bool key_pressed = false;
  // Tablet events: pressure 0..1, rotation in degrees, tilt -1..1.
  float pressure = 0;
  float rotation = 0;
  float tilt_x = 0;
  float tilt_y = 0;
  // The window system's own event record (an SDL_Event on Linux); valid
  // only during the call.
  const void* native = nullptr;
};

}  // namespace window_x11
