#include "remoting/src/remoting_impl/gui/touch_input.h"

#include <SDL.h>

#include <algorithm>

namespace remoting {

using Observer = InputDispatcherObserver;

bool TouchInputTranslator::Translate(const void* sdl_event, float view_width, float view_height,
                                     Observer::InputEvent* out) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  if (e.type != SDL_FINGERDOWN && e.type != SDL_FINGERMOTION && e.type != SDL_FINGERUP) {
    return false;
  }
  const int64_t finger = static_cast<int64_t>(e.tfinger.fingerId);
  auto slot = std::find(fingers_.begin(), fingers_.end(), finger);
  if (e.type == SDL_FINGERDOWN) {
    // A down of a finger still held (a lost lift) reuses its index.
    if (slot == fingers_.end()) slot = std::find(fingers_.begin(), fingers_.end(), -1);
    if (slot == fingers_.end()) slot = fingers_.insert(fingers_.end(), finger);
    *slot = finger;
  } else if (slot == fingers_.end()) {
    return false;
  }
  Observer::InputEventMotion m;
  m.kind = e.type == SDL_FINGERDOWN   ? Observer::kMotionContactDown
           : e.type == SDL_FINGERUP ? Observer::kMotionContactUp
                                    : Observer::kMotionMove;
  // Positions are 0..1 over the window; SDL may report a finger just
  // outside it while it slides off the edge.
  m.x = std::clamp(e.tfinger.x, 0.f, 1.f) * view_width;
  m.y = std::clamp(e.tfinger.y, 0.f, 1.f) * view_height;
  m.dx = e.tfinger.dx * view_width;
  m.dy = e.tfinger.dy * view_height;
  m.pointer_index = static_cast<int32_t>(slot - fingers_.begin());
  m.time = static_cast<int64_t>(e.tfinger.timestamp);
  if (e.type == SDL_FINGERUP) *slot = -1;
  *out = Observer::InputEvent(m);
  return true;
}

}  // namespace remoting
