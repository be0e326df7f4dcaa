// Touch contacts from the window system's finger events, as the overlay's
// routing and the input handler read them: contact down, move and contact
// up in view points, each finger a small pointer index that lasts from its
// down to its up.
//
// Main thread, where the window's events arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"

namespace remoting {

class TouchInputTranslator {
 public:
  // `sdl_event` is an SDL_Event; `view_width` x `view_height` the view in
  // points. False for any event that is not a finger event, and for a move
  // or lift of a finger whose down was never seen.
  bool Translate(const void* sdl_event, float view_width, float view_height,
                 InputDispatcherObserver::InputEvent* out);

 private:
  // Index = pointer index; the finger's id, or -1 when the slot is free.
  std::vector<int64_t> fingers_;
};

}  // namespace remoting
