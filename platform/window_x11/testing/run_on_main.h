// Tests: runs a task on the main loop's thread and waits for its result.
#pragma once

#include <future>
#include <utility>

#include "platform/window_x11/main_loop.h"

namespace window_x11::testing {

template <typename F>
auto RunOnMain(F task) -> decltype(task()) {
  std::packaged_task<decltype(task())()> packaged(std::move(task));
  auto result = packaged.get_future();
  MainLoop::Shared().PostTask([&packaged] { packaged(); });
  return result.get();
}

}  // namespace window_x11::testing
