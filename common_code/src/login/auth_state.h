// The interface's answer to "who is signed in": authStateProvider. Built
// from the stored credentials at start, changed by sign-in and sign-out, and
// refreshed before every backend request so that an expired access token is
// renewed first. UI loop only.
#pragma once

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/provider.h"

namespace velmora::login {

// No `sub`: signed out.
struct AuthState {
  std::optional<std::string> sub;
  std::optional<std::string> name;
  bool operator==(const AuthState&) const = default;
};

struct AuthStateToken : AuthState {
  std::optional<std::string> accessToken;
  std::optional<std::string> idToken;
};

class AuthStateNotifier : public state::AsyncNotifier<AuthState> {
 public:
  // What a sign-in clears first of the workspace state (the current
  // workspace and the permissions); set by the workspace selection.
  using BeforeLogin = std::function<void(state::Ref&)>;
  static void setBeforeLogin(BeforeLogin hook);

  AuthStateNotifier();

  // From the stored credentials; never fails.
  state::Task<AuthState> build(state::Ref ref) override;

  // Sign-in in the browser; the state becomes the user, or signed out when
  // the sign-in yields nothing. An error of the service ends the call and
  // leaves the state.
  state::Task<void> login();
  // Signs out (the record goes at once) and sets the signed-out state.
  state::Task<void> logout();
  // The current tokens, renewed first when expired. The state changes only
  // when the user did. Never fails; no access token when none is usable.
  state::Task<AuthStateToken> refresh();

 private:
  state::Task<AuthStateToken> refreshInternal(state::Ref ref);
  state::Task<void> loginWith(state::Ref ref);
  state::Task<void> logoutWith(state::Ref ref);
  state::Task<AuthStateToken> refreshWith(state::Ref ref);

  std::shared_ptr<spdlog::logger> logger_;
};

extern const state::AsyncNotifierProvider<AuthStateNotifier> authStateProvider;

}  // namespace velmora::login
