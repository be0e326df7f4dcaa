// Backend calls as Tasks for the notifiers: a reply of any status is a
// value; only a failure of the request itself (no connection, "No access
// token", an unreadable body) fails the Task, with RequestError.
#pragma once

#include <spdlog/logger.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common_code/src/api/service/http_types.h"
#include "common_code/src/api/service/openapi.h"
#include "platform/state/task.h"

namespace velmora::providers {

class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const api::ApiError& error)
      : std::runtime_error(error.message), kind(error.kind) {}
  api::ApiError::Kind kind;
};

// A refusal that the screens show with its status.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// `start(callback)` starts the call; the reply comes back on the UI loop.
// Not a coroutine itself: the caller's coroutine awaits the Task, and is
// the one bound to its container.
template <class R, class Start>
state::Task<api::Response<R>> send(Start&& start) {
  state::Completer<api::Response<R>> done;
  start([done](api::ApiResult<api::Response<R>> reply) {
    if (reply.ok()) {
      done.Complete(std::move(reply).value());
    } else {
      done.Fail(RequestError(reply.error()));
    }
  });
  return done.task();
}

// "<prefix><status> <body>", the body with its tokens masked.
template <class R>
std::string statusAndBody(const api::Response<R>& reply) {
  return std::to_string(reply.statusCode) + " " + api::RedactTokens(reply.bodyString);
}

}  // namespace velmora::providers
