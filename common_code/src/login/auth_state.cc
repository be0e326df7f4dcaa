/*
 * Turns the stored credentials into the signed-in state that the interface watches. Both build and
 * refresh go through refreshInternal, which answers a failure with a token value instead of an
 * exception; refresh then sets the state only when the user differs. Sign-in and sign-out set the
 * state themselves once the service has answered.
 */
#include "common_code/src/login/auth_state.h"

#include "common_code/src/login/auth_service.h"
#include "platform/state/named_logger.h"

namespace velmora::login {
namespace {

// One hook for the whole process, made on first use, so that setting it does not depend on the
// order in which static objects are initialised.
AuthStateNotifier::BeforeLogin& beforeLogin() {
  static AuthStateNotifier::BeforeLogin hook;
  return hook;
}

}  // namespace

const state::AsyncNotifierProvider<AuthStateNotifier> authStateProvider("authStateProvider");

void AuthStateNotifier::setBeforeLogin(BeforeLogin hook) { beforeLogin() = std::move(hook); }

AuthStateNotifier::AuthStateNotifier() : logger_(state::namedLogger("AuthStateNotifier")) {}

state::Task<AuthStateToken> AuthStateNotifier::refreshInternal(state::Ref ref) {
  (void)ref;  // binds the coroutine to the container's life
  try {
    const std::optional<Credentials> credentials = co_await AuthService::instance().getCredentials();
    if (!credentials) co_return AuthStateToken{};
    AuthStateToken token;
    token.sub = credentials->profile.sub;
    token.name = credentials->profile.name;
    token.accessToken = credentials->accessToken;
    token.idToken = credentials->idToken;
    co_return token;
  } catch (const CredentialsUnavailable& e) {
    // The stored set is kept: the same user, but no token for now.
    logger_->info("Building auth state failed {}", e.what());
    // With a profile, the user stays the same while accessToken is empty, so refreshWith sees no
    // change and the interface stays signed in.
    AuthStateToken token;
    if (e.profile) {
      token.sub = e.profile->sub;
      token.name = e.profile->name;
    }
    co_return token;
  } catch (const std::exception& e) {
    logger_->info("Building auth state failed {}", e.what());
  } catch (...) {
    logger_->info("Building auth state failed {}", "unknown error");
  }
  // Reached after any other failure, which therefore reads as signed out.
  co_return AuthStateToken{};
}

state::Task<AuthState> AuthStateNotifier::build(state::Ref ref) {
  const AuthStateToken token = co_await refreshInternal(ref);
  co_return AuthState{token.sub, token.name};
}

state::Task<AuthStateToken> AuthStateNotifier::refresh() { return refreshWith(ref()); }

state::Task<AuthStateToken> AuthStateNotifier::refreshWith(state::Ref ref) {
  const AuthStateToken token = co_await refreshInternal(ref);
  AuthState current;
  try {
    // Read after the tokens have arrived, so the comparison uses the state as it is now and not as
    // it was before the wait.
    current = co_await ref.readFuture(authStateProvider);
  } catch (...) {
    current = AuthState{};  // a state in error counts as signed out
  }
  // Tokens are not compared: a renewed access token for the same sub and name notifies nobody.
  if (current.sub != token.sub || current.name != token.name) {
    setState(state::AsyncValue<AuthState>::data(AuthState{token.sub, token.name}));
  }
  co_return token;
}

state::Task<void> AuthStateNotifier::login() { return loginWith(ref()); }

state::Task<void> AuthStateNotifier::loginWith(state::Ref ref) {
  // Runs before the wait, so the hook has done its work even when the sign-in then fails. Calling
  // an empty std::function would throw, hence the test.
  if (beforeLogin()) beforeLogin()(ref);
  const std::optional<Credentials> credentials = co_await AuthService::instance().login();
  if (credentials) {
    setState(state::AsyncValue<AuthState>::data(
        AuthState{credentials->profile.sub, credentials->profile.name}));
  } else {
    setState(state::AsyncValue<AuthState>::data(AuthState{}));
  }
}

state::Task<void> AuthStateNotifier::logout() { return logoutWith(ref()); }

state::Task<void> AuthStateNotifier::logoutWith(state::Ref ref) {
  (void)ref;
  co_await AuthService::instance().logout();
  setState(state::AsyncValue<AuthState>::data(AuthState{}));
}

}  // namespace velmora::login
