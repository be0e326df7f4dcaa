// The process's one Xlib error trap. Xlib has a single error handler and a
// single I/O error handler per process; each layer that owns a connection
// (or, for SDL's connection, the windows on it) routes the errors of its
// display to itself through an ErrorRoute, and the trap hands each error to
// the route of the display it came on. Errors that no route takes go to the
// handlers that were in place before the trap (Xlib's defaults end the
// process).
//
// The trap is installed with the first route and stays for the process.
// Handlers run on the thread whose Xlib call met the error, with no lock of
// the trap held; they must not call Xlib on that display.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>

namespace xlib {

// True when the error was the route's own; false passes it on.
using ErrorHandler = std::function<bool(const XErrorEvent& error)>;
// True when the broken connection must not end the process here (Xlib then
// calls the connection's exit handler, XSetIOErrorExitHandler).
using IoErrorHandler = std::function<bool()>;

class ErrorRoute {
 public:
  // Routes the errors (and, when `on_io_error` is given, the I/O errors) of
  // `display`. Several routes may share a display: each is asked, the newest
  // first, until one takes the error. Any thread.
  ErrorRoute(::Display* display, ErrorHandler on_error, IoErrorHandler on_io_error = nullptr);
  // Ends the route. A handler that another thread is running meanwhile
  // still finishes: what it uses must outlive the route.
  ~ErrorRoute();
  ErrorRoute(const ErrorRoute&) = delete;
  ErrorRoute& operator=(const ErrorRoute&) = delete;

 private:
  const uint64_t id_;
};

}  // namespace xlib
