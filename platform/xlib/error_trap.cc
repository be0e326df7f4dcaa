/*
 * Keeps a process-wide list of routes, and two Xlib callbacks look up the failing display in it.
 * An ErrorRoute adds its entry on construction, the first one also installing the callbacks, and
 * removes it by id on destruction. On an error, the matching handlers are copied under the
 * registry's lock and then asked in turn without it; if none accepts, the handler saved at
 * installation gets the error.
 */
#include "platform/xlib/error_trap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace xlib {
namespace {

struct Route {
  uint64_t id;
  ::Display* display;
  ErrorHandler on_error;
  IoErrorHandler on_io_error;
};

// Left to the process's end: routes of connections left behind, and the
// layers' own, may still be in it when static objects go.
struct Registry {
  std::mutex lock;
  std::vector<Route> routes;  // newest last; under the lock
  uint64_t next_id = 1;       // under the lock
};
Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}
// The handlers found when the trap went in.
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<XIOErrorHandler> g_previous_io{nullptr};
std::once_flag g_installed;

int OnError(::Display* display, XErrorEvent* event) {
  // Copies, so that the lock is free while handlers run: a handler may then add or end a route
  // without deadlocking on this non-recursive mutex.
  std::vector<ErrorHandler> handlers;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (auto it = r.routes.rbegin(); it != r.routes.rend(); ++it) {
      if (it->display == display) handlers.push_back(it->on_error);
    }
  }
  for (const auto& handler : handlers) {
    if (handler && handler(*event)) return 0;
  }
  const XErrorHandler previous = g_previous.load();
  return previous ? previous(display, event) : 0;
}

int OnIoError(::Display* display) {
  std::vector<IoErrorHandler> handlers;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (auto it = r.routes.rbegin(); it != r.routes.rend(); ++it) {
      // Routes without an I/O handler are dropped here, so the loop below needs no empty check,
      // unlike the one in OnError.
      if (it->display == display && it->on_io_error) handlers.push_back(it->on_io_error);
    }
  }
  for (const auto& handler : handlers) {
    if (handler()) return 0;
  }
  const XIOErrorHandler previous = g_previous_io.load();
  return previous ? previous(display) : 0;
}

uint64_t AddRoute(::Display* display, ErrorHandler on_error, IoErrorHandler on_io_error) {
  // Once only: a second installation would save OnError as its own predecessor, and an error no
  // route takes would recurse without end.
  std::call_once(g_installed, [] {
    g_previous = XSetErrorHandler(OnError);
    g_previous_io = XSetIOErrorHandler(OnIoError);
  });
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  // Ids are not reused, so a destructor removes just its own entry even when routes share a
  // display.
  const uint64_t id = r.next_id++;
  r.routes.push_back({id, display, std::move(on_error), std::move(on_io_error)});
  return id;
}

}  // namespace

ErrorRoute::ErrorRoute(::Display* display, ErrorHandler on_error, IoErrorHandler on_io_error)
    : id_(AddRoute(display, std::move(on_error), std::move(on_io_error))) {}

ErrorRoute::~ErrorRoute() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  std::erase_if(r.routes, [this](const Route& route) { return route.id == id_; });
}

}  // namespace xlib
