// The X11 display behind EventSystem: keys and buttons through XTest,
// motion through XTest and XWarpPointer, the cursor through XQueryPointer and
// the main display as the first XRandR monitor (else the whole root window).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/input_x11/events.h"
#include "platform/input_x11/evdev_codes.h"
#include "platform/xlib/handles.h"

namespace input_x11 {
namespace {

class X11EventSystem : public EventSystem {
 public:
  X11EventSystem() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) {
      display_.reset();
      return;
    }
    root_ = DefaultRootWindow(display_.get());
    have_randr_ = XRRQueryExtension(display_.get(), &randr_event_base_, &error_base) != 0;
    if (have_randr_) XRRSelectInput(display_.get(), root_, RRScreenChangeNotifyMask);
  }

  bool Available() override { return display_ != nullptr; }

  Rect MainDisplayBounds() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return BoundsLocked();
  }

  Point CursorLocation() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return CursorLocked();
  }

  void WarpMouseCursorPosition(Point point) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_) return;
    WarpLocked(point);
    XFlush(display_.get());
  }

  void Post(EventTapLocation, const Event& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_) return;
    switch (event.type()) {
      case EventType::kKeyDown:
      case EventType::kKeyUp: {
        // An X key code is the Linux input event code + 8.
        const std::optional<uint16_t> code = EvdevCodeOfKey(event.keycode());
        if (!code) return;
        XTestFakeKeyEvent(display_.get(), *code + 8u, event.type() == EventType::kKeyDown, 0);
        break;
      }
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
        return;
    }
    XFlush(display_.get());
  }

 private:
  void DrainEventsLocked() {
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      if (have_randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        bounds_valid_ = false;
      }
    }
  }

  Rect RootBoundsLocked() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_.get(), root_, &attributes)) return Rect{};
    return Rect{{0, 0}, {static_cast<double>(attributes.width), static_cast<double>(attributes.height)}};
  }

  // The first monitor, read again after a screen change.
  Rect BoundsLocked() {
    if (!display_) return Rect{};
    DrainEventsLocked();
    if (!bounds_valid_) ReadBoundsLocked();
    return bounds_;
  }

  void ReadBoundsLocked() {
    bounds_ = RootBoundsLocked();
    if (have_randr_) {
      int count = 0;
      const xlib::MonitorsPtr monitors(XRRGetMonitors(display_.get(), root_, True, &count));
      if (monitors && count > 0 && monitors[0].width > 0 && monitors[0].height > 0) {
        bounds_ = Rect{{static_cast<double>(monitors[0].x), static_cast<double>(monitors[0].y)},
                       {static_cast<double>(monitors[0].width), static_cast<double>(monitors[0].height)}};
      }
    }
    root_bounds_ = RootBoundsLocked();
    bounds_valid_ = true;
  }

  Point CursorLocked() {
    if (!display_) return Point{};
    Window root_return, child_return;
    int root_x = 0, root_y = 0, win_x, win_y;
    unsigned int mask;
    XQueryPointer(display_.get(), root_, &root_return, &child_return, &root_x, &root_y, &win_x,
                  &win_y, &mask);
    return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
  }

  // A point on the root window, in whole pixels; any input (even out of
  // range) lands on the nearest pixel of the screen.
  void ToPixel(Point point, int* x, int* y) {
    BoundsLocked();
    const double max_x = std::max(0.0, root_bounds_.size.width - 1);
    const double max_y = std::max(0.0, root_bounds_.size.height - 1);
    const double px = std::isfinite(point.x) ? std::clamp(std::floor(point.x), 0.0, max_x) : 0.0;
    const double py = std::isfinite(point.y) ? std::clamp(std::floor(point.y), 0.0, max_y) : 0.0;
    *x = static_cast<int>(px);
    *y = static_cast<int>(py);
  }

  // A warp onto the cursor's own pixel is skipped: the server would still
  // report a motion.
  void WarpLocked(Point point) {
    int x, y;
    ToPixel(point, &x, &y);
    const Point cursor = CursorLocked();
    if (static_cast<int>(cursor.x) == x && static_cast<int>(cursor.y) == y) return;
    XWarpPointer(display_.get(), None, root_, 0, 0, 0, 0, x, y);
  }

  void PostMotionLocked(const Event& event) {
    int x, y;
    ToPixel(event.location(), &x, &y);
    auto dx = event.IntegerValueField(EventField::kMouseEventDeltaX);
    auto dy = event.IntegerValueField(EventField::kMouseEventDeltaY);
    if (dx && dy) {
      // A move that carries deltas and starts exactly that far from its end
      // goes as relative device motion, which raw-input readers see as the
      // delta; the position still ends at the event's location.
      Point cursor = CursorLocked();
      if (static_cast<int64_t>(cursor.x) + *dx == x && static_cast<int64_t>(cursor.y) + *dy == y) {
        XTestFakeRelativeMotionEvent(display_.get(), static_cast<int>(*dx), static_cast<int>(*dy),
                                     0);
        return;
      }
    }
    XTestFakeMotionEvent(display_.get(), DefaultScreen(display_.get()), x, y, 0);
  }

  void PostButtonLocked(const Event& event) {
    unsigned int button = 1;
    switch (event.button()) {
      case MouseButton::kLeft: button = 1; break;
      case MouseButton::kCenter: button = 2; break;
      case MouseButton::kRight: button = 3; break;
    }
    const bool down = event.type() == EventType::kLeftMouseDown ||
                      event.type() == EventType::kRightMouseDown ||
                      event.type() == EventType::kOtherMouseDown;
    int x, y;
    ToPixel(event.location(), &x, &y);
    Point cursor = CursorLocked();
    if (static_cast<int>(cursor.x) != x || static_cast<int>(cursor.y) != y) {
      XTestFakeMotionEvent(display_.get(), DefaultScreen(display_.get()), x, y, 0);
    }
    XTestFakeButtonEvent(display_.get(), button, down, 0);
  }

  // Pixel amounts add up per axis; every whole 120 is one wheel click and
  // the rest waits for the next event. Line units are clicks.
  static int Clicks(ScrollEventUnit units, int32_t amount, int64_t* remainder) {
    if (units == ScrollEventUnit::kLine) return amount;
    *remainder += amount;
    const int64_t clicks = *remainder / kPixelsPerWheelClick;
    *remainder -= clicks * kPixelsPerWheelClick;
    return static_cast<int>(clicks);
  }

  void ClickButton(unsigned int button, int count) {
    for (int i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display_.get(), button, True, 0);
      XTestFakeButtonEvent(display_.get(), button, False, 0);
    }
  }

  void PostScrollLocked(const Event& event) {
    // X11 buttons: 4 up, 5 down, 6 left, 7 right.
    const int vertical = Clicks(event.units(), event.wheel(1), &vertical_remainder_);
    ClickButton(vertical > 0 ? 4 : 5, std::abs(vertical));
    if (event.wheel_count() >= 2) {
      const int horizontal = Clicks(event.units(), event.wheel(2), &horizontal_remainder_);
      ClickButton(horizontal > 0 ? 6 : 7, std::abs(horizontal));
    }
  }

  std::mutex mutex_;
  xlib::DisplayPtr display_;
  Window root_ = 0;
  bool have_randr_ = false;
  int randr_event_base_ = 0;
  bool bounds_valid_ = false;
  Rect bounds_;
  Rect root_bounds_;
  int64_t vertical_remainder_ = 0;
  int64_t horizontal_remainder_ = 0;
};

}  // namespace

namespace {

std::mutex& DefaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// The system SetDefault installed, if any.
std::shared_ptr<EventSystem>& Installed() {
  static auto* installed = new std::shared_ptr<EventSystem>();
  return *installed;
}

}  // namespace

void EventSystem::SetDefault(std::shared_ptr<EventSystem> system) {
  std::lock_guard<std::mutex> lock(DefaultMutex());
  Installed() = std::move(system);
}

std::shared_ptr<EventSystem> EventSystem::Default() {
  static std::weak_ptr<EventSystem> shared;
  std::lock_guard<std::mutex> lock(DefaultMutex());
  if (Installed()) return Installed();
  if (auto system = shared.lock()) return system;
  auto system = std::make_shared<X11EventSystem>();
  shared = system;
  return system;
}

}  // namespace input_x11
