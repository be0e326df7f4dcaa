// The Wayland backing of EventSystem: every event becomes a Notify call of
// the compositor's remote-desktop session.
#include "platform/input_x11/events_wayland.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "platform/input_x11/evdev_codes.h"
#include "platform/wayland/remote_desktop_session.h"

namespace input_x11 {
namespace {

// linux/input-event-codes.h
constexpr int32_t kBtnLeft = 0x110;
constexpr int32_t kBtnRight = 0x111;
constexpr int32_t kBtnMiddle = 0x112;

int32_t EvdevButton(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return kBtnLeft;
    case MouseButton::kRight: return kBtnRight;
    case MouseButton::kCenter: return kBtnMiddle;
  }
  return kBtnLeft;
}

bool IsButtonDown(EventType type) {
  return type == EventType::kLeftMouseDown || type == EventType::kRightMouseDown ||
         type == EventType::kOtherMouseDown;
}

class WaylandEventSystem : public EventSystem {
 public:
  explicit WaylandEventSystem(std::shared_ptr<wayland::RemoteDesktopSession> session)
      : session_(std::move(session)) {
    FollowMonitorLocked();
  }

  // What is still held when the session's input ends is let go, so that no
  // key or button stays down on the desktop.
  ~WaylandEventSystem() override {
    if (!session_) return;
    for (uint32_t key : held_keys_) session_->NotifyKeyboardKeycode(key, false);
    for (int32_t button : held_buttons_) session_->NotifyPointerButton(button, false);
  }

  bool Available() override { return session_ != nullptr; }

  Rect MainDisplayBounds() override {
    std::lock_guard<std::mutex> lock(mutex_);
    FollowMonitorLocked();
    return bounds_;
  }

  Point CursorLocation() override {
    std::lock_guard<std::mutex> lock(mutex_);
    FollowMonitorLocked();
    return cursor_;
  }

  void WarpMouseCursorPosition(Point point) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return;
    FollowMonitorLocked();
    MoveLocked(Clamp(point));
  }

  void Post(EventTapLocation, const Event& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return;
    FollowMonitorLocked();
    switch (event.type()) {
      case EventType::kKeyDown:
      case EventType::kKeyUp:
        PostKeyLocked(event);
        break;
      case EventType::kMouseMoved:
        PostMotionLocked(event);
        break;
      case EventType::kLeftMouseDown:
      case EventType::kLeftMouseUp:
      case EventType::kRightMouseDown:
      case EventType::kRightMouseUp:
      case EventType::kOtherMouseDown:
      case EventType::kOtherMouseUp:
        PostButtonLocked(event);
        break;
      case EventType::kScrollWheel:
        PostScrollLocked(event);
        break;
      case EventType::kNull:
        break;
    }
  }

 private:
  // The monitor in the stream's pixels, the space the pictures show (its
  // logical rectangle until the capture knows their size, which on a scaled
  // monitor is larger).
  void FollowMonitorLocked() {
    if (!session_) return;
    const wayland::PixelRect monitor = wayland::MonitorInPixels(*session_);
    const Rect bounds{{static_cast<double>(monitor.x), static_cast<double>(monitor.y)},
                      {static_cast<double>(monitor.width), static_cast<double>(monitor.height)}};
    if (bounds.origin.x == bounds_.origin.x && bounds.origin.y == bounds_.origin.y &&
        bounds.size.width == bounds_.size.width && bounds.size.height == bounds_.size.height) {
      return;
    }
    // Where the pointer is, the compositor does not say: until we move it,
    // the middle of the screen is the best guess; once moved, it keeps its
    // place in the stream.
    cursor_ = moved_ ? Clamp(bounds, Point{bounds.origin.x + (cursor_.x - bounds_.origin.x),
                                           bounds.origin.y + (cursor_.y - bounds_.origin.y)})
                     : Point{bounds.origin.x + std::floor(bounds.size.width / 2),
                             bounds.origin.y + std::floor(bounds.size.height / 2)};
    bounds_ = bounds;
  }

  Point Clamp(Point point) const { return Clamp(bounds_, point); }

  // A point of the display, kept on it (the last pixel at most); one that
  // is no number goes to the display's origin.
  static Point Clamp(const Rect& bounds, Point point) {
    const double max_x = std::max(0.0, bounds.size.width - 1);
    const double max_y = std::max(0.0, bounds.size.height - 1);
    const double x = std::isfinite(point.x) ? point.x - bounds.origin.x : 0.0;
    const double y = std::isfinite(point.y) ? point.y - bounds.origin.y : 0.0;
    return Point{bounds.origin.x + std::clamp(x, 0.0, max_x),
                 bounds.origin.y + std::clamp(y, 0.0, max_y)};
  }

  void MoveLocked(Point target) {
    session_->NotifyPointerMotionAbsolute(target.x - bounds_.origin.x,
                                          target.y - bounds_.origin.y);
    cursor_ = target;
    moved_ = true;
  }

  void PostKeyLocked(const Event& event) {
    const std::optional<uint16_t> code = EvdevCodeOfKey(event.keycode());
    if (!code) return;
    const bool down = event.type() == EventType::kKeyDown;
    session_->NotifyKeyboardKeycode(*code, down);
    if (down) {
      held_keys_.insert(*code);
    } else {
      held_keys_.erase(*code);
    }
  }

  void PostMotionLocked(const Event& event) {
    const Point target = Clamp(event.location());
    auto dx = event.IntegerValueField(EventField::kMouseEventDeltaX);
    auto dy = event.IntegerValueField(EventField::kMouseEventDeltaY);
    // A move that carries deltas and starts exactly that far from its end
    // goes as relative motion, which a program that locked the pointer
    // reads; as on X11.
    if (dx && dy && cursor_.x + static_cast<double>(*dx) == target.x &&
        cursor_.y + static_cast<double>(*dy) == target.y) {
      session_->NotifyPointerMotionRelative(static_cast<double>(*dx), static_cast<double>(*dy));
      cursor_ = target;
      moved_ = true;
      return;
    }
    MoveLocked(target);
  }

  void PostButtonLocked(const Event& event) {
    const Point target = Clamp(event.location());
    if (target.x != cursor_.x || target.y != cursor_.y) MoveLocked(target);
    const int32_t button = EvdevButton(event.button());
    const bool down = IsButtonDown(event.type());
    session_->NotifyPointerButton(button, down);
    if (down) {
      held_buttons_.insert(button);
    } else {
      held_buttons_.erase(button);
    }
  }

  // Pixel amounts add up per axis; every whole 120 is one notch and the rest
  // waits for the next event. Line units are notches. As on X11.
  static int32_t Notches(ScrollEventUnit units, int32_t amount, int64_t* remainder) {
    if (units == ScrollEventUnit::kLine) return amount;
    *remainder += amount;
    const int64_t notches = *remainder / kPixelsPerWheelClick;
    *remainder -= notches * kPixelsPerWheelClick;
    return static_cast<int32_t>(notches);
  }

  void PostScrollLocked(const Event& event) {
    // Our wheels count up and left as positive; the compositor's steps
    // count down and right.
    const int32_t vertical = Notches(event.units(), event.wheel(1), &vertical_remainder_);
    if (vertical != 0) session_->NotifyPointerAxisDiscrete(wayland::Axis::kVertical, -vertical);
    if (event.wheel_count() >= 2) {
      const int32_t horizontal = Notches(event.units(), event.wheel(2), &horizontal_remainder_);
      if (horizontal != 0) {
        session_->NotifyPointerAxisDiscrete(wayland::Axis::kHorizontal, -horizontal);
      }
    }
  }

  const std::shared_ptr<wayland::RemoteDesktopSession> session_;
  std::mutex mutex_;
  Rect bounds_;  // what FollowMonitorLocked saw last
  Point cursor_;
  bool moved_ = false;
  std::set<uint32_t> held_keys_;
  std::set<int32_t> held_buttons_;
  int64_t vertical_remainder_ = 0;
  int64_t horizontal_remainder_ = 0;
};

}  // namespace

std::shared_ptr<EventSystem> CreateWaylandEventSystem(
    std::shared_ptr<wayland::RemoteDesktopSession> session) {
  return std::make_shared<WaylandEventSystem>(std::move(session));
}

}  // namespace input_x11
