// Test helpers: wait for an asynchronous backend call. Test code only.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace velmora::api::testing {

// Starts a call with a completion callback and waits for its result; none
// when it did not complete in time.
template <class R>
std::optional<R> Await(const std::function<void(std::function<void(R)>)>& start,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  start([promise](R result) { promise->set_value(std::move(result)); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace velmora::api::testing
