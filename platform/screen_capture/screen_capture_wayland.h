// The Wayland backing of the screen capture: the screen cast of a
// compositor's remote-desktop session (GNOME's services, or the desktop
// portal), read from PipeWire.
#pragma once

#include <memory>

#include "platform/screen_capture/screen_capture.h"

namespace wayland {
class RemoteDesktopSession;
}

namespace screen_capture {

// One display: the session's monitor, of the size its stream negotiated.
// Streams grab on demand as the X11 ones do, from the newest picture the
// compositor sent; a size change is a display reconfiguration, and so is the
// stream's end (the display is gone: the next shareable content has none).
std::shared_ptr<CaptureBackend> CreateWaylandCaptureBackend(
    std::shared_ptr<wayland::RemoteDesktopSession> session);

}  // namespace screen_capture
