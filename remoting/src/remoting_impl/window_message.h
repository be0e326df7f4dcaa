// One window event as the viewer's view received it.
#pragma once

namespace remoting {

// Wraps the window system's event object, which the receivers (clipboard
// handler, overlay, input dispatcher) read. Passed by const reference; the
// event is not owned and lives only for the call.
struct WindowMessage {
  const void* event = nullptr;
};

}  // namespace remoting
