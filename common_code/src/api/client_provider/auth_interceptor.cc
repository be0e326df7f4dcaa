#include "common_code/src/api/client_provider/auth_interceptor.h"

namespace velmora::api {

AuthInterceptor::AuthInterceptor(state::Ref ref, std::shared_ptr<AuthStateSource> source)
    : ref_(std::move(ref)), source_(std::move(source)) {}

void AuthInterceptor::Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) {
  const ApiError no_token{ApiError::Kind::kInterceptor, kNoAccessTokenMessage};
  if (!source_ || !ref_.isCurrent()) {
    done(no_token);
    return;
  }
  state::Task<std::optional<std::string>> refresh;
  try {
    refresh = source_->refreshAccessToken(ref_);
  } catch (...) {
    done(no_token);
    return;
  }
  refresh.then([request = std::move(request), proceed = std::move(proceed), done,
                no_token](const state::Task<std::optional<std::string>>& task) mutable {
    std::optional<std::string> token;
    if (!task.failed()) token = task.get();
    if (!token || token->empty()) {
      done(no_token);
      return;
    }
    request.headers.Set("Authorization", "Bearer " + *token);
    proceed(std::move(request), std::move(done));
  });
}

}  // namespace velmora::api
