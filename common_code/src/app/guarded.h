// The boundary of a slot, an invokable or a callback: an exception stops
// there and is logged, it never reaches the Qt event loop.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/state/named_logger.h"

namespace velmora::app {

template <class F>
void Guarded(const char* what, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    state::namedLogger("AppState")->error("{} failed: {}", what, e.what());
  } catch (...) {
    state::namedLogger("AppState")->error("{} failed", what);
  }
}

}  // namespace velmora::app
