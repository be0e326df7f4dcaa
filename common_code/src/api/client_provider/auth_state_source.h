// What the API client follows of the sign-in state: who is signed in, and a
// valid access token before every request. The sign-in state implements it;
// until it does, tests supply their own.
#pragma once

#include <optional>
#include <string>

#include "platform/state/provider.h"

namespace velmora::api {

// The part of the sign-in state that decides whether a client exists.
struct ApiAuthState {
  std::optional<std::string> sub;   // none: signed out
  std::optional<std::string> name;
  bool operator==(const ApiAuthState&) const = default;
};

class AuthStateSource {
 public:
  virtual ~AuthStateSource() = default;

  // Called from ApiNotifier.build with the build's Ref: waits for the
  // sign-in state and watches it, so that the client is rebuilt whenever
  // the state's value changes.
  virtual state::Task<ApiAuthState> watchAuthState(state::Ref ref) = 0;

  // Called before every request: the access token, renewed first when it has
  // expired; none (or a failed task) when there is no usable token. Must not
  // change the watched state while the user stays the same.
  virtual state::Task<std::optional<std::string>> refreshAccessToken(state::Ref ref) = 0;
};

}  // namespace velmora::api
