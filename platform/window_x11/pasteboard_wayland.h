// The clipboard of a Wayland desktop, through the compositor's
// remote-desktop session: the selection it offers, read over a pipe, and
// ours announced for others to paste. Same change count and bounds as the
// X11 clipboard (see pasteboard.h).
#pragma once

#include <memory>

#include "platform/window_x11/pasteboard.h"

namespace wayland {
class RemoteDesktopSession;
}

namespace window_x11 {

// Takes over the session's selection handlers. Without a session, or when
// its service has no clipboard calls, the clipboard stays empty and refuses
// writes.
std::shared_ptr<Pasteboard> CreateWaylandPasteboard(
    std::shared_ptr<wayland::RemoteDesktopSession> session);

}  // namespace window_x11
