// The Linux backing's translation of one SDL event into a view event, for
// code that measures or tests the window side without a window.
#pragma once

#include "platform/window_x11/event.h"

namespace window_x11 {

// `sdl_event` is an SDL_Event. False when it is no view event (or a mouse
// move while the window does not accept them). `out->native` points at the
// SDL event.
bool TranslateSdlEvent(const void* sdl_event, bool accepts_mouse_moved, Event* out);

}  // namespace window_x11
