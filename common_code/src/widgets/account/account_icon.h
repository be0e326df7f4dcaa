// What the account menu shows and does: the signed-in member's name in the
// current workspace, the account page of the web site, the theme switch,
// signing out and the feedback form. Its Qt Quick view binds to this.
// UI loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/container.h"
#include "platform/urllauncher/url_launcher.h"

namespace velmora::widgets {

inline constexpr char kAccountSettingsLabel[] = "Account settings";
inline constexpr char kThemeLabel[] = "Theme";
inline constexpr char kLogOutLabel[] = "Log out";
inline constexpr char kSendFeedbackLabel[] = "Send us feedback";
inline constexpr char kDefaultMemberName[] = "User";

// "<web site>/account?<campaign query for "account-icon">".
std::string AccountSettingsUrl(const std::string& webSiteUrl);

class AccountIcon {
 public:
  struct Options {
    // None: the system's (xdg-open).
    std::shared_ptr<platform::UrlLauncher> urlLauncher;
    // Empty: the product's web site.
    std::string webSiteUrl;
    // The theme in force and its switch (the theme notifier's).
    std::function<bool()> isDark;
    std::function<void()> toggleTheme;
  };

  AccountIcon(state::ProviderContainer& container, Options options);

  // The member's name from the current workspace's permissions, or "User"
  // when there are no permissions or they carry no name.
  std::string memberName();
  // True while the dark theme is in force: the "Theme" item shows the
  // dark-mode symbol, else the light-mode one.
  bool darkTheme() const;

  // Opens the account page in the browser. A failure is printed to the
  // console ("Could not launch <address>") and shows nothing.
  void openAccountSettings();
  void toggleTheme();
  // Starts the sign-out and does not wait for it.
  void logout();

  // Calls `onChange` whenever the member's name may have changed.
  state::Subscription watch(std::function<void()> onChange);

 private:
  state::ProviderContainer& container_;
  Options options_;
};

}  // namespace velmora::widgets
