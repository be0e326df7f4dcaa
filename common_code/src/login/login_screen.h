// What the login screen shows and does; its Qt Quick view binds to this.
#pragma once

#include <optional>

#include "platform/state/container.h"
#include "platform/state/task.h"

namespace velmora::login {

inline constexpr char kLoginHeadline[] = "Remoting for gamers and creators";
inline constexpr char kLoginPitch[] =
    "Access your games, apps and desktops with gaming\u2011grade streaming technology.";
inline constexpr char kSignInLabel[] = "Sign in";
inline constexpr char kImageFailedText[] = "Failed to load image";

class LoginScreen {
 public:
  explicit LoginScreen(state::ProviderContainer& container) : container_(container) {}

  // "Sign in": starts a sign-in and remembers it. The button stays enabled
  // and nothing shows of the attempt; a new press starts a new one.
  void signIn();
  bool signInEnabled() const { return true; }
  // The attempt started last (none before the first press).
  const std::optional<state::Task<void>>& attempt() const { return attempt_; }

 private:
  state::ProviderContainer& container_;
  std::optional<state::Task<void>> attempt_;
};

}  // namespace velmora::login
