// Request interceptors of the backend client. Each one receives the encoded
// request, may change it or stop the call, and passes it on down the chain;
// the reply comes back through it on the way out.
#pragma once

#include <functional>

#include "common_code/src/api/service/api_result.h"
#include "common_code/src/api/service/http_types.h"

namespace velmora::api {

using ReplyCallback = std::function<void(ApiResult<HttpReply>)>;
// The rest of the chain: the remaining interceptors, then the HTTP call.
using Proceed = std::function<void(HttpRequest, ReplyCallback)>;

class RequestInterceptor {
 public:
  virtual ~RequestInterceptor() = default;

  // Called on the thread that started the call. Either call `proceed` once
  // (possibly later, from a callback) and hand its reply to `done`, or stop
  // the call by answering `done` with an error; nothing is sent then.
  virtual void Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) = 0;
};

}  // namespace velmora::api
