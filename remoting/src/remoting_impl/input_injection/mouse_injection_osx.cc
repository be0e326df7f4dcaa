/*
 * Turns mouse messages into pointer input of the desktop. OnMessage() sorts them by type into
 * moves, buttons and wheel, and each handler builds an event and posts it to the same tap. A move
 * goes to a pixel of the captured rectangle or main display, or, when positions do not apply,
 * works from the pointer's current location. Buttons act where the pointer is and are remembered
 * while down, so that channel close, session end or destruction can release them. Messages and the
 * captured rectangle belong to one sequence, while cursor visibility arrives from another thread
 * through an atomic.
 */
#include "remoting/src/remoting_impl/input_injection/mouse_injection_osx.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace remoting {
namespace {

using input_x11::EventField;
using input_x11::EventType;
using input_x11::MouseButton;
using input_x11::Point;

constexpr auto kTap = input_x11::EventTapLocation::kHIDEventTap;

struct ButtonEvent {
  EventType type;
  MouseButton button;
  bool down;
};

// Returns false and leaves *out untouched for an event that is no button edge. The middle button
// has no event type of its own: it uses the kOther types together with MouseButton::kCenter.
bool ButtonFor(remoting_proto::MouseEvent event, ButtonEvent* out) {
  switch (event) {
    case remoting_proto::kMouseLeftDown: *out = {EventType::kLeftMouseDown, MouseButton::kLeft, true}; return true;
    case remoting_proto::kMouseLeftUp: *out = {EventType::kLeftMouseUp, MouseButton::kLeft, false}; return true;
    case remoting_proto::kMouseMiddleDown: *out = {EventType::kOtherMouseDown, MouseButton::kCenter, true}; return true;
    case remoting_proto::kMouseMiddleUp: *out = {EventType::kOtherMouseUp, MouseButton::kCenter, false}; return true;
    case remoting_proto::kMouseRightDown: *out = {EventType::kRightMouseDown, MouseButton::kRight, true}; return true;
    case remoting_proto::kMouseRightUp: *out = {EventType::kRightMouseUp, MouseButton::kRight, false}; return true;
    default: return false;
  }
}

// The held set stores buttons and not events, so ReleaseHeld() needs this to get from a button to
// its release type.
EventType UpTypeOf(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return EventType::kLeftMouseUp;
    case MouseButton::kRight: return EventType::kRightMouseUp;
    case MouseButton::kCenter: return EventType::kOtherMouseUp;
  }
  // Reached only for a value outside the three enumerators; it gives every path a result.
  return EventType::kLeftMouseUp;
}

// The pixel of the display rectangle at a fraction of its size; (1, 1) is
// the last pixel, not the one past it.
double Along(double origin, double size, double fraction) {
  // With origin 720 and size 720, the fraction 0.5 gives 1080, and 1 gives 1440, which the next
  // line brings back to 1439.
  const double value = origin + fraction * size;
  // A size below 1 has no last pixel: origin + size - 1 would lie before the origin, so the origin
  // itself is used.
  return size >= 1 ? std::min(value, origin + size - 1) : origin;
}

}  // namespace

// source_ is created from *events_, so events_ must stay declared before it in the class; members
// are initialized in declaration order.
MouseInjectionOSX::MouseInjectionOSX(std::shared_ptr<input_x11::EventSystem> events)
    : events_(events ? std::move(events) : input_x11::EventSystem::Default()),
      source_(input_x11::EventSourceCreate(*events_,
                                              input_x11::EventSourceStateID::kHIDSystemState)) {
  // Made on the main thread; used on the signaling thread.
  sequence_.Detach();
}

MouseInjectionOSX::~MouseInjectionOSX() { ReleaseHeld(); }

void MouseInjectionOSX::ReleaseHeld() {
  if (held_buttons_.empty()) return;
  spdlog::info("Releasing {} held mouse buttons", held_buttons_.size());
  // This event is made just to read the pointer's current location. The buttons are released
  // there, not where they were pressed.
  auto here = input_x11::EventCreate(*events_, nullptr);
  if (here) {
    for (MouseButton button : held_buttons_) {
      auto event = input_x11::EventCreateMouseEvent(*events_, nullptr, UpTypeOf(button),
                                                       here->location(), button);
      if (event) events_->Post(kTap, *event);
    }
  }
  held_buttons_.clear();
}

// An empty value returns to the main display, whose bounds are read anew at each absolute move,
// whereas a given rectangle stays fixed until the next call.
void MouseInjectionOSX::SetCapturedDisplay(const std::optional<DisplayRect>& rect) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (!rect) {
    captured_display_.reset();
    return;
  }
  captured_display_ = input_x11::Rect{{static_cast<double>(rect->x), static_cast<double>(rect->y)},
                                      {static_cast<double>(rect->width),
                                       static_cast<double>(rect->height)}};
}

void MouseInjectionOSX::OnMessage(const remoting_proto::ControlMessage& message) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (!message.has_mouse_message()) return;
  const auto& mouse = message.mouse_message();
  switch (mouse.event_type()) {
    case remoting_proto::kMouseMove:
      Move(mouse);
      break;
    case remoting_proto::kMouseLeftDown:
    case remoting_proto::kMouseLeftUp:
    case remoting_proto::kMouseMiddleDown:
    case remoting_proto::kMouseMiddleUp:
    case remoting_proto::kMouseRightDown:
    case remoting_proto::kMouseRightUp:
      Button(mouse);
      break;
    case remoting_proto::kMouseWheel:
    case remoting_proto::kMouseHWheel:
      Wheel(mouse);
      break;
    default:
      break;
  }
}

// Runs on another thread than Move(), so it touches nothing but the atomic.
void MouseInjectionOSX::OnCursorVisibilityChanged(bool visible) { cursor_visible_ = visible; }

void MouseInjectionOSX::OnDesktopSizeChanged() {
  spdlog::info("Mouse injection desktop size changed");
}

// Needs both coordinates and a visible cursor to use a position. Otherwise the target is the
// current location, and deltas are played as a step back followed by a step forward: at (720, 450)
// a delta of (15, -10) warps to (705, 460) and then moves to (720, 450). With neither, the current
// location is posted again.
void MouseInjectionOSX::Move(const remoting_proto::MouseMessage& message) {
  const bool absolute = message.has_absolute_x() && message.has_absolute_y() && cursor_visible_;
  const bool deltas = message.has_delta_x() && message.has_delta_y();
  Point target;
  if (absolute) {
    const double x = message.absolute_x();
    const double y = message.absolute_y();
    // A position that is no number says nothing about where to go.
    if (!std::isfinite(x) || !std::isfinite(y)) {
      spdlog::info("Mouse move with an invalid position dropped");
      return;
    }
    // Fractions outside the range land on the edge, so 1.3 counts as 1. The check for finite
    // values has to come first, because std::clamp() passes NaN through.
    const auto bounds = captured_display_ ? *captured_display_ : events_->MainDisplayBounds();
    target = Point{Along(bounds.origin.x, bounds.size.width, std::clamp(x, 0.0, 1.0)),
                   Along(bounds.origin.y, bounds.size.height, std::clamp(y, 0.0, 1.0))};
  } else {
    auto here = input_x11::EventCreate(*events_, nullptr);
    if (!here) {
      spdlog::info("Failed to create mouse move event");
      return;
    }
    target = here->location();
    // Stepping back by the delta makes the move to the target exactly as long as the delta, and it
    // keeps a hidden cursor from drifting to a screen edge where further movement would be cut
    // off.
    if (deltas) {
      events_->WarpMouseCursorPosition(
          Point{target.x - message.delta_x(), target.y - message.delta_y()});
    }
  }
  auto event = input_x11::EventCreateMouseEvent(*events_, source_.get(), EventType::kMouseMoved,
                                                   target, MouseButton::kLeft);
  if (!event) {
    spdlog::info("Failed to create mouse move event");
    return;
  }
  // Also applies to an absolute move that carries deltas. The plain and the unaccelerated fields
  // get the same values, so both describe the same movement.
  if (deltas) {
    event->SetIntegerValueField(EventField::kMouseEventDeltaX, message.delta_x());
    event->SetIntegerValueField(EventField::kEventUnacceleratedPointerMovementX, message.delta_x());
    event->SetIntegerValueField(EventField::kMouseEventDeltaY, message.delta_y());
    event->SetIntegerValueField(EventField::kEventUnacceleratedPointerMovementY, message.delta_y());
  }
  events_->Post(kTap, *event);
  // Comes after the post, so the cursor rests on the target. For a relative move that is the place
  // it started from.
  events_->WarpMouseCursorPosition(target);
}

void MouseInjectionOSX::Button(const remoting_proto::MouseMessage& message) {
  ButtonEvent button;
  if (!ButtonFor(message.event_type(), &button)) return;
  // A position in the button message is not read, so the move to the place of a click has to be
  // sent before it.
  auto here = input_x11::EventCreate(*events_, nullptr);
  auto event = here ? input_x11::EventCreateMouseEvent(*events_, nullptr, button.type,
                                                          here->location(), button.button)
                    : nullptr;
  if (!event) {
    spdlog::info("Failed to create mouse button event");
    return;
  }
  if (message.has_delta_x() && message.has_delta_y()) {
    event->SetIntegerValueField(EventField::kMouseEventDeltaX, message.delta_x());
    event->SetIntegerValueField(EventField::kMouseEventDeltaY, message.delta_y());
  }
  events_->Post(kTap, *event);
  // Updated only once the event is posted, so the set matches what the desktop was told. A
  // repeated press is stored once.
  if (button.down) {
    held_buttons_.insert(button.button);
  } else {
    held_buttons_.erase(button.button);
  }
}

void MouseInjectionOSX::Wheel(const remoting_proto::MouseMessage& message) {
  // The limit is 20 * 120 = 2400 in either direction: 5000 becomes 2400 and -5000 becomes -2400.
  auto bounded = [](int32_t delta) { return std::clamp(delta, -kMaxWheelDelta, kMaxWheelDelta); };
  // The fields that are present decide the axes, not whether the type was kMouseWheel or
  // kMouseHWheel; one message can scroll both.
  const bool vertical = message.has_wheel_delta();
  const bool horizontal = message.has_wheel_h_delta();
  if (!vertical && !horizontal) {
    spdlog::info("Mouse wheel message delta not set");
    return;
  }
  // The vertical amount comes first, so a purely horizontal scroll still needs two wheels, with 0
  // for the vertical one.
  const uint32_t wheels = horizontal ? 2 : 1;
  auto event = input_x11::EventCreateScrollWheelEvent(
      *events_, nullptr, input_x11::ScrollEventUnit::kPixel, wheels,
      vertical ? bounded(message.wheel_delta()) : 0,
      horizontal ? bounded(message.wheel_h_delta()) : 0);
  if (!event) {
    spdlog::info("Failed to create mouse wheel event");
    return;
  }
  events_->Post(kTap, *event);
}

}  // namespace remoting
