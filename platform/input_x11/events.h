// Synthetic input events of the window system: keyboard, mouse and scroll
// events created, given integer fields and posted, plus the cursor position,
// the cursor warp and the main display's bounds. Events are plain values;
// posting hands them to an EventSystem, which is the real display (X11
// through XTest) or a recorder in tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/window_x11/geometry.h"

namespace input_x11 {

// The desktop's geometry, as the window layer has it.
using window_x11::Point;
using window_x11::Rect;
using window_x11::Size;

enum class EventType : uint32_t {
  kNull = 0,
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kKeyDown = 10,
  kKeyUp = 11,
  kScrollWheel = 22,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
};

enum class MouseButton : uint32_t { kLeft = 0, kRight = 1, kCenter = 2 };

// Integer fields an event can carry.
enum class EventField : uint32_t {
  kMouseEventDeltaX = 4,
  kMouseEventDeltaY = 5,
  kEventUnacceleratedPointerMovementX = 170,
  kEventUnacceleratedPointerMovementY = 171,
};

enum class ScrollEventUnit : uint32_t { kPixel = 0, kLine = 1 };

enum class EventTapLocation : uint32_t { kHIDEventTap = 0 };

enum class EventSourceStateID : int32_t {
  kPrivate = -1,
  kCombinedSessionState = 0,
  kHIDSystemState = 1,
};

// Scroll amounts of one wheel click in pixel units: the wheel unit of the
// protocol (one notch = 120).
inline constexpr int32_t kPixelsPerWheelClick = 120;

class EventSource {
 public:
  explicit EventSource(EventSourceStateID state) : state_(state) {}
  EventSourceStateID state() const { return state_; }

 private:
  EventSourceStateID state_;
};

class Event {
 public:
  Event(EventType type, Point location, bool from_source)
      : type_(type), location_(location), from_source_(from_source) {}

  EventType type() const { return type_; }
  Point location() const { return location_; }
  bool from_source() const { return from_source_; }

  // Keyboard events: the virtual key code (the macOS key codes, ANSI layout).
  uint16_t keycode() const { return keycode_; }
  void set_keycode(uint16_t keycode) { keycode_ = keycode; }

  // Mouse events.
  MouseButton button() const { return button_; }
  void set_button(MouseButton button) { button_ = button; }

  // Scroll events: wheel 1 is vertical (positive scrolls up), wheel 2 is
  // horizontal (positive scrolls left).
  uint32_t wheel_count() const { return wheel_count_; }
  int32_t wheel(int index) const { return index == 1 ? wheel1_ : index == 2 ? wheel2_ : 0; }
  ScrollEventUnit units() const { return units_; }
  void set_wheels(ScrollEventUnit units, uint32_t count, int32_t wheel1, int32_t wheel2) {
    units_ = units;
    wheel_count_ = count;
    wheel1_ = wheel1;
    wheel2_ = count >= 2 ? wheel2 : 0;
  }

  void SetIntegerValueField(EventField field, int64_t value) { fields_[field] = value; }
  std::optional<int64_t> IntegerValueField(EventField field) const {
    auto it = fields_.find(field);
    if (it == fields_.end()) return std::nullopt;
    return it->second;
  }

 private:
  EventType type_;
  Point location_;
  bool from_source_;
  uint16_t keycode_ = 0;
  MouseButton button_ = MouseButton::kLeft;
  ScrollEventUnit units_ = ScrollEventUnit::kPixel;
  uint32_t wheel_count_ = 0;
  int32_t wheel1_ = 0;
  int32_t wheel2_ = 0;
  std::map<EventField, int64_t> fields_;
};

// The display that events are posted to. Calls may come from any thread;
// implementations serialise them.
class EventSystem {
 public:
  virtual ~EventSystem() = default;
  // False when no display can be reached: events cannot be created then.
  virtual bool Available() = 0;
  // Bounds of the main display (the first XRandR monitor, else the whole
  // root window) in global display coordinates (pixels here).
  virtual Rect MainDisplayBounds() = 0;
  // The cursor's current location.
  virtual Point CursorLocation() = 0;
  // Moves the cursor without posting an event of ours.
  virtual void WarpMouseCursorPosition(Point point) = 0;
  virtual void Post(EventTapLocation tap, const Event& event) = 0;

  // The system installed with SetDefault, else the process's display
  // ($DISPLAY), opened at the first call.
  static std::shared_ptr<EventSystem> Default();
  // Makes `system` what Default() answers from now on (a Wayland session's
  // input, chosen at start-up); null goes back to the X display.
  static void SetDefault(std::shared_ptr<EventSystem> system);
};

// Creation fails (null) when the system has no display.
std::unique_ptr<EventSource> EventSourceCreate(EventSystem& system, EventSourceStateID state);
// An empty event at the cursor's current location.
std::unique_ptr<Event> EventCreate(EventSystem& system, const EventSource* source);
std::unique_ptr<Event> EventCreateKeyboardEvent(EventSystem& system, const EventSource* source,
                                                uint16_t keycode, bool key_down);
std::unique_ptr<Event> EventCreateMouseEvent(EventSystem& system, const EventSource* source,
                                             EventType type, Point location, MouseButton button);
// `wheel_count` 1 or 2; `wheel2` is used only with 2.
std::unique_ptr<Event> EventCreateScrollWheelEvent(EventSystem& system, const EventSource* source,
                                                   ScrollEventUnit units, uint32_t wheel_count,
                                                   int32_t wheel1, int32_t wheel2);

}  // namespace input_x11
