// Synthetic input on a Wayland desktop: an EventSystem over the
// compositor's remote-desktop session, which takes absolute positions in
// its stream's pixels, evdev buttons and keys, and wheel notches.
#pragma once

#include <memory>

#include "platform/input_x11/events.h"

namespace wayland {
class RemoteDesktopSession;
}

namespace input_x11 {

// The main display is the stream's rectangle. The cursor location is the
// last position posted (the compositor has no pointer query for us), a
// warp is a motion. Keys and buttons still held when the system goes away
// are released. Null session: an EventSystem that is not Available.
std::shared_ptr<EventSystem> CreateWaylandEventSystem(
    std::shared_ptr<wayland::RemoteDesktopSession> session);

}  // namespace input_x11
