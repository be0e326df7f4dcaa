// Ending a program in order on SIGTERM, SIGINT and SIGHUP (a service's
// stop, Ctrl+C, a closed terminal): the signal handler only writes the
// signal's number to a pipe; a watcher thread reads it and posts the
// program's handler to the main loop, where it closes what it holds.
#pragma once

#include <functional>

#include "platform/window_x11/main_loop.h"

namespace window_x11 {

// Main thread. Installs the signal handlers once per process; a later call
// replaces the loop and the handler. A signal that the program was started
// with ignored stays ignored. Each signal takes its default action again
// after its first delivery, so a second one ends a program whose close
// hangs. `handler` runs on `loop`'s thread with the signal's number; `loop`
// is not owned and must outlive the process's signals (the shared loop
// does). False, with nothing installed, when the pipe cannot be made.
bool HandleTerminationSignals(MainLoop* loop, std::function<void(int signal)> handler);

}  // namespace window_x11
