// A recording EventSystem for tests: a display of given bounds whose cursor
// follows warps and posted moves, and which keeps every posted event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/input_x11/events.h"

namespace input_x11 {

class FakeEventSystem : public EventSystem {
 public:
  // One call on the system, in order.
  struct Call {
    enum Kind { kWarp, kPost } kind;
    Point point;                 // warp target or event location
    std::optional<Event> event;  // kPost only
  };

  explicit FakeEventSystem(Rect bounds = Rect{{0, 0}, {1440, 900}}) : bounds_(bounds) {}

  void set_available(bool available);
  void set_cursor(Point cursor);

  bool Available() override;
  Rect MainDisplayBounds() override;
  Point CursorLocation() override;
  void WarpMouseCursorPosition(Point point) override;
  void Post(EventTapLocation tap, const Event& event) override;

  std::vector<Call> calls() const;
  std::vector<Event> posted() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  Rect bounds_;
  Point cursor_{720, 450};
  std::vector<Call> calls_;
};

}  // namespace input_x11
