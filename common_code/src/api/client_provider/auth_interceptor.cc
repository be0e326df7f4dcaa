/*
 * Holds each request back until the sign-in state has delivered a token, then passes it on with
 * that token. Every way out calls either done with the error or proceed, which takes over done.
 */
#include "common_code/src/api/client_provider/auth_interceptor.h"

#include "common_code/src/login/auth_state.h"

namespace velmora::api {

AuthInterceptor::AuthInterceptor(state::Ref ref) : ref_(std::move(ref)) {}

void AuthInterceptor::Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) {
  const ApiError no_token{ApiError::Kind::kInterceptor, kNoAccessTokenMessage};
  if (!ref_.isCurrent()) {
    done(no_token);
    return;
  }
  state::Task<login::AuthStateToken> refresh;
  try {
    // This can throw before any task exists, so that failure is answered here and later ones in
    // the continuation.
    refresh = ref_.readNotifier(login::authStateProvider).refresh();
  } catch (...) {
    done(no_token);
    return;
  }
  refresh.then([request = std::move(request), proceed = std::move(proceed), done,
                no_token](const state::Task<login::AuthStateToken>& task) mutable {
    std::optional<std::string> token;
    if (!task.failed()) token = task.get().accessToken;
    if (!token || token->empty()) {
      done(no_token);
      return;
    }
    request.headers.Set("Authorization", "Bearer " + *token);
    proceed(std::move(request), std::move(done));
  });
}

}  // namespace velmora::api
