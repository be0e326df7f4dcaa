/*
 * Turns one translated window event into at most one input record and hands it to the observer
 * through the base class. HandleInputMessage chooses by event type: mouse and wheel events fill a
 * motion record on the spot, key events go to HandleKey and tablet events to HandlePen. HandleKey
 * relies on a map that the constructor fills once from KeyCodeTable. The only thing remembered
 * from one event to the next is whether the pen touched, and that flag is shared by all
 * dispatchers of the process.
 */
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"

#include <SDL_scancode.h>

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "platform/window_x11/event.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;
using window_x11::EventType;

// Whether the pen touched at the previous tablet event (for the process).
bool g_pen_touching = false;

// Picks the flags from the change between two tablet events. Pressures 0.5, 0.4, 0 and 0 in a row,
// starting without contact, give 0x10006, 0x20006, 0x40002 and 0x20002. The order of the tests
// matters: the third line is reached only when the pen does not touch now, so `was_touching` alone
// is enough there to mean a lift.
uint32_t PenPointerFlags(bool was_touching, bool touching) {
  if (!was_touching && touching) return 0x10006;  // down, in contact, in range
  if (was_touching && touching) return 0x20006;   // update, in contact, in range
  if (was_touching) return 0x40002;               // up, in range
  return 0x20002;                                 // update, in range
}

// A float converted to an integer with truncation, 0 when it is not a
// number or out of range.
int32_t TruncToInt(double value) {
  // Converting a double that does not fit into int32_t is undefined in C++, so the test has to
  // come before the cast. The bound 2.0e9 lies just inside the type's largest value, 2147483647.
  // Callers may therefore pass unchecked products such as a tilt times 90.
  if (!std::isfinite(value) || std::fabs(value) > 2.0e9) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

// The table is built on the first call and the same object is returned from then on, so callers
// may keep the reference. Both columns have to stay free of duplicates: the constructor keys a map
// by the first, and the host looks keys up by the second.
const std::vector<std::pair<uint16_t, uint32_t>>& InputDispatcherOSX::KeyCodeTable() {
  static const std::vector<std::pair<uint16_t, uint32_t>> table = {
      {SDL_SCANCODE_ESCAPE, 0x01},
      {SDL_SCANCODE_F1, 0x3B},
      {SDL_SCANCODE_F2, 0x3C},
      {SDL_SCANCODE_F3, 0x3D},
      {SDL_SCANCODE_F4, 0x3E},
      {SDL_SCANCODE_F5, 0x3F},
      {SDL_SCANCODE_F6, 0x40},
      {SDL_SCANCODE_F7, 0x41},
      {SDL_SCANCODE_F8, 0x42},
      {SDL_SCANCODE_F9, 0x43},
      {SDL_SCANCODE_F10, 0x44},
      {SDL_SCANCODE_F11, 0x57},
      {SDL_SCANCODE_F12, 0x58},
      {SDL_SCANCODE_PRINTSCREEN, 0xE037},
      {SDL_SCANCODE_PAUSE, 0x45},
      {SDL_SCANCODE_GRAVE, 0x29},
      {SDL_SCANCODE_1, 0x02},
      {SDL_SCANCODE_2, 0x03},
      {SDL_SCANCODE_3, 0x04},
      {SDL_SCANCODE_4, 0x05},
      {SDL_SCANCODE_5, 0x06},
      {SDL_SCANCODE_6, 0x07},
      {SDL_SCANCODE_7, 0x08},
      {SDL_SCANCODE_8, 0x09},
      {SDL_SCANCODE_9, 0x0A},
      {SDL_SCANCODE_0, 0x0B},
      {SDL_SCANCODE_MINUS, 0x0C},
      {SDL_SCANCODE_EQUALS, 0x0D},
      {SDL_SCANCODE_BACKSPACE, 0x0E},
      {SDL_SCANCODE_TAB, 0x0F},
      {SDL_SCANCODE_Q, 0x10},
      {SDL_SCANCODE_W, 0x11},
      {SDL_SCANCODE_E, 0x12},
      {SDL_SCANCODE_R, 0x13},
      {SDL_SCANCODE_T, 0x14},
      {SDL_SCANCODE_Y, 0x15},
      {SDL_SCANCODE_U, 0x16},
      {SDL_SCANCODE_I, 0x17},
      {SDL_SCANCODE_O, 0x18},
      {SDL_SCANCODE_P, 0x19},
      {SDL_SCANCODE_LEFTBRACKET, 0x1A},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
      {SDL_SCANCODE_BACKSLASH, 0x2B},
      {SDL_SCANCODE_CAPSLOCK, 0x3A},
      {SDL_SCANCODE_A, 0x1E},
      {SDL_SCANCODE_S, 0x1F},
      {SDL_SCANCODE_D, 0x20},
      {SDL_SCANCODE_F, 0x21},
      {SDL_SCANCODE_G, 0x22},
      {SDL_SCANCODE_H, 0x23},
      {SDL_SCANCODE_J, 0x24},
      {SDL_SCANCODE_K, 0x25},
      {SDL_SCANCODE_L, 0x26},
      {SDL_SCANCODE_SEMICOLON, 0x27},
      {SDL_SCANCODE_APOSTROPHE, 0x28},
      {SDL_SCANCODE_RETURN, 0x1C},
      {SDL_SCANCODE_LSHIFT, 0x2A},
      {SDL_SCANCODE_RSHIFT, 0x36},
      {SDL_SCANCODE_Z, 0x2C},
      {SDL_SCANCODE_X, 0x2D},
      {SDL_SCANCODE_C, 0x2E},
      {SDL_SCANCODE_V, 0x2F},
      {SDL_SCANCODE_B, 0x30},
      {SDL_SCANCODE_N, 0x31},
      {SDL_SCANCODE_M, 0x32},
      {SDL_SCANCODE_COMMA, 0x33},
      {SDL_SCANCODE_PERIOD, 0x34},
      {SDL_SCANCODE_SLASH, 0x35},
      {SDL_SCANCODE_LCTRL, 0x1D},
      {SDL_SCANCODE_RCTRL, 0xE01D},
      {SDL_SCANCODE_LALT, 0x38},
      {SDL_SCANCODE_RALT, 0xE038},
      {SDL_SCANCODE_LGUI, 0xE05B},
      {SDL_SCANCODE_RGUI, 0xE05C},
      {SDL_SCANCODE_SPACE, 0x39},
      {SDL_SCANCODE_APPLICATION, 0xE05D},
      {SDL_SCANCODE_INSERT, 0xE052},
      {SDL_SCANCODE_DELETE, 0xE053},
      {SDL_SCANCODE_HOME, 0xE047},
      {SDL_SCANCODE_END, 0xE04F},
      {SDL_SCANCODE_PAGEUP, 0xE049},
      {SDL_SCANCODE_PAGEDOWN, 0xE051},
      {SDL_SCANCODE_UP, 0xE048},
      {SDL_SCANCODE_DOWN, 0xE050},
      {SDL_SCANCODE_LEFT, 0xE04B},
      {SDL_SCANCODE_RIGHT, 0xE04D},
      {SDL_SCANCODE_NUMLOCKCLEAR, 0xE045},
      {SDL_SCANCODE_KP_0, 0x52},
      {SDL_SCANCODE_KP_1, 0x4F},
      {SDL_SCANCODE_KP_2, 0x50},
      {SDL_SCANCODE_KP_3, 0x51},
      {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_KP_5, 0x4C},
      {SDL_SCANCODE_KP_6, 0x4D},
      {SDL_SCANCODE_KP_7, 0x47},
      {SDL_SCANCODE_KP_8, 0x48},
      {SDL_SCANCODE_KP_9, 0x49},
      {SDL_SCANCODE_KP_PLUS, 0x4E},
      {SDL_SCANCODE_KP_MINUS, 0x4A},
      {SDL_SCANCODE_KP_MULTIPLY, 0x37},
      {SDL_SCANCODE_KP_DIVIDE, 0xE035},
      {SDL_SCANCODE_KP_PERIOD, 0x53},
      {SDL_SCANCODE_KP_ENTER, 0xE01C},
      {SDL_SCANCODE_KP_EQUALS, 0x59},
      // The keys of ISO and JIS keyboards that an ANSI keyboard lacks: the
      // key between left Shift and Z, Ro, Yen, Henkan and Muhenkan.
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
      {SDL_SCANCODE_INTERNATIONAL1, 0x73},
      {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
      {SDL_SCANCODE_INTERNATIONAL4, 0x79},
      {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
  };
  // A plain key fits in one byte, while an extended key has 0xE0 in the high byte. That is how the
  // two Enter keys stay apart: 0x1C for the main one, 0xE01C for the keypad.
  return table;
}

InputDispatcherOSX::InputDispatcherOSX(InputDispatcherObserver* observer,
                                       ImGuiRendererBase* overlay, GamepadState* gamepad_states,
                                       CursorCaptureBase* cursor_capture,
                                       gamepad_sdl::ControllerCenter* center)
    : InputDispatcherApple(observer, overlay, gamepad_states, center),
      cursor_capture_(cursor_capture) {
  // The map is only written here, so later lookups see exactly the table. A key code listed twice
  // would silently keep its last scan code.
  for (const auto& [key_code, scan_code] : KeyCodeTable()) key_map_[key_code] = scan_code;
}

// The cast below is unchecked, so the message must carry a window_x11::Event or null. Null is
// ignored. The result is false on every path, and the observer's own answer is dropped by the base
// class, so a caller cannot tell from it whether a record was delivered.
bool InputDispatcherOSX::HandleInputMessage(const WindowMessage& message) {
  const auto* event = static_cast<const window_x11::Event*>(message.event);
  if (!event) return false;
  // All fields start at zero and each case sets only its own, which is how the observer sees zero
  // for whatever an event does not supply.
  Observer::InputEventMotion motion;
  switch (event->type) {
    case EventType::kLeftMouseDown:
    case EventType::kLeftMouseUp:
    case EventType::kRightMouseDown:
    case EventType::kRightMouseUp:
    case EventType::kOtherMouseDown:
    case EventType::kOtherMouseUp: {
      const bool down = event->type == EventType::kLeftMouseDown ||
                        event->type == EventType::kRightMouseDown ||
                        event->type == EventType::kOtherMouseDown;
      motion.kind = down ? Observer::kMotionButtonDown : Observer::kMotionButtonUp;
      if (event->type == EventType::kLeftMouseDown || event->type == EventType::kLeftMouseUp) {
        motion.button = Observer::kButtonLeft;
      } else if (event->type == EventType::kRightMouseDown ||
                 event->type == EventType::kRightMouseUp) {
        motion.button = Observer::kButtonRight;
      } else {
        // Every button event of the "other" types counts as the middle button; no button number is
        // looked at.
        motion.button = Observer::kButtonMiddle;
      }
      // Button events carry no position.
      OnInputEvent(Observer::kInputEventMotion, Observer::InputEvent(motion));
      return false;
    }
    // A drag is reported as a plain move. The held button needs no mention, because its down and
    // up are records of their own.
    case EventType::kMouseMoved:
    case EventType::kLeftMouseDragged:
    case EventType::kRightMouseDragged:
    case EventType::kOtherMouseDragged:
      motion.kind = Observer::kMotionMove;
      motion.x = static_cast<float>(event->x);
      motion.y = static_cast<float>(event->y);
      motion.dx = static_cast<float>(event->delta_x);
      motion.dy = static_cast<float>(event->delta_y);
      // The input handler reads this flag: such a move is placed by its position even in relative
      // mode, and its deltas are not scaled to the host's screen.
      motion.mouse = true;
      OnInputEvent(Observer::kInputEventMotion, Observer::InputEvent(motion));
      return false;
    case EventType::kKeyDown:
    case EventType::kKeyUp:
      HandleKey(event->key_code, event->type == EventType::kKeyUp);
      return false;
    case EventType::kFlagsChanged:
      // The key's own down or up: with both Shift keys held, releasing one
      // is that key's release, not a press.
      HandleKey(event->key_code, !event->key_pressed);
      return false;
    case EventType::kScrollWheel: {
      const double dy = event->delta_y;
      motion.kind = Observer::kMotionWheel;
      // Precise amounts come in units of 120 per notch, the others already in notches. A precise
      // delta of 30 gives 30 / 120 = 0.25 notches, a plain delta of 1 stays 1.
      motion.wheel = static_cast<float>(event->has_precise_scrolling_deltas ? dy / 120.0 : dy);
      OnInputEvent(Observer::kInputEventMotion, Observer::InputEvent(motion));
      return false;
    }
    case EventType::kTabletPoint:
      HandlePen(*event);
      return false;
    default:
      return false;
  }
}

// Looks the physical key up and sends only its scan code. The virtual code and the character keep
// their zero, which the record defines as absent, so the receiver has to work from the scan code
// alone.
void InputDispatcherOSX::HandleKey(uint16_t key_code, bool key_up) {
  auto it = key_map_.find(key_code);
  // A key outside the table is logged and dropped. Press and release take the same lookup, so the
  // observer never gets one without the other for such a key.
  if (it == key_map_.end()) {
    spdlog::info("Key not found: {}", key_code);
    return;
  }
  Observer::InputEventKey key;
  key.key_up = key_up;
  key.scan_code = it->second;
  OnInputEvent(Observer::kInputEventKey, Observer::InputEvent(key));
}

// Each value is brought into the record's integer range one by one, so a single bad reading
// becomes 0 without losing the rest of the event.
void InputDispatcherOSX::HandlePen(const window_x11::Event& event) {
  Observer::InputEventPen pen;
  pen.x = TruncToInt(event.x);
  pen.y = TruncToInt(event.y);
  // A pressure that is not finite counts as none. Left as it is, not-a-number would pass through
  // std::clamp unchanged.
  const double p = std::isfinite(event.pressure) ? event.pressure : 0.0;
  const bool touching = p > 0.001;
  // The flags must be computed before the shared flag is overwritten on the next line. In the
  // other order both arguments would be equal and no down or up would ever be reported.
  pen.pointer_flags = PenPointerFlags(g_pen_touching, touching);
  g_pen_touching = touching;
  // Half pressure gives 0.5 * 1024 = 512. Clamping first caps full pressure at 1024.
  pen.pressure = static_cast<uint32_t>(TruncToInt(std::clamp(p, 0.0, 1.0) * 1024));
  // std::fmod keeps the sign of its first argument, so a negative angle needs one more turn: -390
  // becomes -30 and then 330.
  double rotation = std::isfinite(event.rotation) ? std::fmod(event.rotation, 360.0) : 0.0;
  if (rotation < 0) rotation += 360.0;
  pen.rotation = static_cast<uint32_t>(TruncToInt(rotation));
  // Tilt arrives as a fraction of a right angle: 0.5 becomes 45 degrees and -1 becomes -90.
  pen.tilt_x = TruncToInt(event.tilt_x * 90.0);
  pen.tilt_y = TruncToInt(event.tilt_y * 90.0);
  pen.key_states = 0;
  pen.pen_flags = 0;
  pen.pen_mask = 0xF;
  OnInputEvent(Observer::kInputEventPen, Observer::InputEvent(pen));
}

}  // namespace remoting
