// Puts the bearer token on every request of the backend client, renewing
// an expired access token first; refuses to send a request without one.
#pragma once

#include <memory>

#include "common_code/src/api/service/request_interceptor.h"
#include "platform/state/container.h"

namespace velmora::api {

inline constexpr char kNoAccessTokenMessage[] = "No access token";

class AuthInterceptor : public RequestInterceptor {
 public:
  // `ref` is the ApiNotifier's own Ref (reads only), through which it reads
  // authStateProvider's notifier; the interceptor stops working, with "No
  // access token", once its container has gone.
  explicit AuthInterceptor(state::Ref ref);

  // On the UI loop. Sets "Authorization: Bearer <token>", replacing a header
  // of that name, and sends; answers the reply as it came (no retry).
  void Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) override;

 private:
  state::Ref ref_;
};

}  // namespace velmora::api
