// Platform-neutral input records of the viewer and their receiver: every
// keyboard, mouse, wheel and tablet event of the session window becomes one
// InputEvent, every gamepad one GamepadState, before anything else reads it.
#pragma once

#include <cstdint>

namespace remoting {

class InputDispatcherObserver {
 public:
  // Which record an InputEvent holds.
  using InputEventType = uint8_t;
  static constexpr InputEventType kInputEventMotion = 0;
  static constexpr InputEventType kInputEventKey = 1;
  static constexpr InputEventType kInputEventPen = 2;

  // Motion kinds.
  static constexpr uint8_t kMotionMove = 0;
  static constexpr uint8_t kMotionContactDown = 1;
  static constexpr uint8_t kMotionContactUp = 2;
  static constexpr uint8_t kMotionButtonDown = 3;
  static constexpr uint8_t kMotionButtonUp = 4;
  static constexpr uint8_t kMotionWheel = 5;

  // Buttons of button events.
  static constexpr uint8_t kButtonLeft = 1;
  static constexpr uint8_t kButtonRight = 2;
  static constexpr uint8_t kButtonMiddle = 3;

  // Pointer and wheel. Fields the producer does not set stay zero.
  struct InputEventMotion {
    uint8_t kind = 0;
    float x = 0;  // view points, origin top left
    float y = 0;
    float dx = 0;  // movement reported with a move
    float dy = 0;
    int32_t pointer_index = 0;  // touch contact of a contact event
    int64_t time = 0;           // ms, contact events
    uint8_t button = 0;         // kButton*
    float wheel = 0;            // vertical notches (1.0 = 120 wheel units)
    bool mouse = false;         // a pointer move that comes from the mouse
  };

  struct InputEventKey {
    bool key_up = false;
    uint32_t virtual_code = 0;  // 0 = absent
    // PC set-1: a plain key as its byte, an extended key as 0xE0 in the
    // high byte and its code in the low byte. 0 = absent.
    uint32_t scan_code = 0;
    uint32_t character = 0;  // 0 = absent
  };

  // Pen, in the pen-input record's terms that PenMessage carries.
  struct InputEventPen {
    int32_t x = 0;  // view points, truncated
    int32_t y = 0;
    uint32_t pointer_flags = 0;
    uint64_t key_states = 0;
    uint32_t pen_flags = 0;
    uint32_t pen_mask = 0;
    uint32_t pressure = 0;  // 0..1024
    uint32_t rotation = 0;  // degrees 0..359
    int32_t tilt_x = 0;     // degrees -90..90
    int32_t tilt_y = 0;
  };

  // Exactly one of the records, as the accompanying type says. Built on
  // the producer's stack, valid only during the call.
  union InputEvent {
    InputEvent() : motion() {}
    explicit InputEvent(const InputEventMotion& m) : motion(m) {}
    explicit InputEvent(const InputEventKey& k) : key(k) {}
    explicit InputEvent(const InputEventPen& p) : pen(p) {}
    InputEventMotion motion;
    InputEventKey key;
    InputEventPen pen;
  };

  // Button bits of GamepadState::buttons.
  static constexpr uint32_t kGamepadDpadUp = 0x1;
  static constexpr uint32_t kGamepadDpadDown = 0x2;
  static constexpr uint32_t kGamepadDpadLeft = 0x4;
  static constexpr uint32_t kGamepadDpadRight = 0x8;
  static constexpr uint32_t kGamepadStart = 0x10;
  static constexpr uint32_t kGamepadBack = 0x20;
  static constexpr uint32_t kGamepadLeftThumb = 0x40;
  static constexpr uint32_t kGamepadRightThumb = 0x80;
  static constexpr uint32_t kGamepadLeftShoulder = 0x100;
  static constexpr uint32_t kGamepadRightShoulder = 0x200;
  static constexpr uint32_t kGamepadA = 0x1000;
  static constexpr uint32_t kGamepadB = 0x2000;
  static constexpr uint32_t kGamepadX = 0x4000;
  static constexpr uint32_t kGamepadY = 0x8000;
  static constexpr int kMaxGamepads = 4;

  // The last known state of one gamepad (the core holds four).
  struct GamepadState {
    bool connected = false;
    uint32_t change_counter = 0;
    uint32_t buttons = 0;
    float left_trigger = 0;  // 0..1
    float right_trigger = 0;
    float right_stick_x = 0;  // -1..1, y positive upwards
    float right_stick_y = 0;
    float left_stick_x = 0;
    float left_stick_y = 0;
  };

  virtual ~InputDispatcherObserver() = default;
  // True when the receiver consumed the event.
  virtual bool OnInputEvent(const InputEventType& type, const InputEvent& event) = 0;
  virtual void OnGamepadConnectionChanged(uint8_t index, bool connected) = 0;
  // `states` is the first of the four states; the receiver reads `index`.
  virtual void OnGamepadStateChanged(uint8_t index, GamepadState* states) = 0;
};

using GamepadState = InputDispatcherObserver::GamepadState;

}  // namespace remoting
