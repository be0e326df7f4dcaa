/*
 * Starts a sign-in through the auth state notifier and keeps its task.
 */
#include "common_code/src/login/login_screen.h"

#include "common_code/src/login/auth_state.h"

namespace velmora::login {

void LoginScreen::signIn() {
  attempt_ = container_.readNotifier(authStateProvider).login();
}

}  // namespace velmora::login
