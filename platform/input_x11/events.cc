/*
 * Each function asks the EventSystem whether it is available, then builds a source or event that
 * the caller owns. Nothing is sent until the event goes to EventSystem::Post.
 */
#include "platform/input_x11/events.h"

namespace input_x11 {

std::unique_ptr<EventSource> EventSourceCreate(EventSystem& system, EventSourceStateID state) {
  if (!system.Available()) return nullptr;
  return std::make_unique<EventSource>(state);
}

std::unique_ptr<Event> EventCreate(EventSystem& system, const EventSource* source) {
  if (!system.Available()) return nullptr;
  // Only whether a source was given is kept, not the pointer, so the event may outlive its source.
  return std::make_unique<Event>(EventType::kNull, system.CursorLocation(), source != nullptr);
}

std::unique_ptr<Event> EventCreateKeyboardEvent(EventSystem& system, const EventSource* source,
                                                uint16_t keycode, bool key_down) {
  if (!system.Available()) return nullptr;
  // The location stays at the origin: posting a key on X11 doesn't read it.
  auto event = std::make_unique<Event>(key_down ? EventType::kKeyDown : EventType::kKeyUp, Point{},
                                       source != nullptr);
  event->set_keycode(keycode);
  return event;
}

std::unique_ptr<Event> EventCreateMouseEvent(EventSystem& system, const EventSource* source,
                                             EventType type, Point location, MouseButton button) {
  if (!system.Available()) return nullptr;
  auto event = std::make_unique<Event>(type, location, source != nullptr);
  // On X11 the type decides press or release and this the button: kOtherMouseDown with kCenter
  // presses button 2.
  event->set_button(button);
  return event;
}

std::unique_ptr<Event> EventCreateScrollWheelEvent(EventSystem& system, const EventSource* source,
                                                   ScrollEventUnit units, uint32_t wheel_count,
                                                   int32_t wheel1, int32_t wheel2) {
  if (!system.Available() || wheel_count < 1 || wheel_count > 2) return nullptr;
  auto event = std::make_unique<Event>(EventType::kScrollWheel, Point{}, source != nullptr);
  // With a count of 1, wheels 120 and 240 are stored as 120 and 0.
  event->set_wheels(units, wheel_count, wheel1, wheel2);
  return event;
}

}  // namespace input_x11
