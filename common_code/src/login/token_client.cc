/*
 * Sends a form to the token endpoint and turns the reply into a TokenOutcome. The endpoint is
 * checked and split into base address and path first; a bad one yields a finished task and nothing
 * is sent. Otherwise the reply goes through ReadTokenResponse, a transport error becomes kFailed,
 * and the outcome is posted to the executor.
 */
#include "common_code/src/login/token_client.h"

#include "common_code/src/api/service/url_builder.h"

namespace velmora::login {

std::string EncodeForm(const FormFields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += api::PercentEncode(key) + "=" + api::PercentEncode(value);
  }
  return out;
}

state::Task<TokenOutcome> RequestTokens(api::HttpTransport& transport, state::Executor& executor,
                                        const std::string& endpoint, const FormFields& form,
                                        std::vector<std::string> requestedScopes) {
  using Kind = TokenFailure::Kind;
  const auto query = endpoint.find_first_of("?#");
  const auto slash = endpoint.rfind('/', query);
  const auto scheme = endpoint.find("://");
  if (auto bad = api::CheckBaseUrl(endpoint.substr(0, slash));
      bad || scheme == std::string::npos || slash == std::string::npos || slash < scheme + 3 ||
      query != std::string::npos) {
    return state::Task<TokenOutcome>::FromValue(
        TokenFailure{Kind::kRefused, "the token endpoint is not an https address"});
  }
  api::HttpRequest request;
  request.method = "POST";
  request.base_url = endpoint.substr(0, slash);
  request.path = endpoint.substr(slash + 1);
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.Set("Accept", "application/json");
  request.body = EncodeForm(form);

  state::Completer<TokenOutcome> completer;
  // Taken before sending, so the lifetime counts from the earliest possible moment and network
  // delay cannot make a token look fresher than it is.
  const auto sent = Clock::now();
  transport.Send(std::move(request), [completer, &executor, sent, endpoint,
                                      scopes = std::move(requestedScopes)](
                                         api::ApiResult<api::HttpReply> result) {
    TokenOutcome outcome =
        result.ok() ? ReadTokenResponse(result.value().status, result.value().headers.Get("Content-Type"),
                                        result.value().body, sent, endpoint, scopes)
                    : TokenOutcome(TokenFailure{Kind::kFailed, "the token request failed (" +
                                                                   std::string(api::ToString(result.error().kind)) +
                                                                   ")"});
    // Completes the task on the executor's loop, whichever thread the reply arrives on. The
    // executor is captured by reference and must outlive the request.
    executor.post([completer, outcome = std::move(outcome)] { completer.Complete(outcome); });
  });
  return completer.task();
}

}  // namespace velmora::login
