/*
 * Carries out the account menu's entries through a state container and the callbacks given in
 * Options. The member's name is read from the container on each call, and the theme is asked from
 * its callback, so neither is cached here. Failures to open the browser or to sign out are only
 * printed to stderr.
 */
#include "common_code/src/widgets/account/account_icon.h"

#include <cstdio>

#include "common_code/src/login/auth_pages.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/config.h"
#include "common_code/src/providers/workspace_notifiers.h"

namespace velmora::widgets {

std::string AccountSettingsUrl(const std::string& webSiteUrl) {
  return webSiteUrl + "/account?" + providers::Config::getUtm("account-icon");
}

AccountIcon::AccountIcon(state::ProviderContainer& container, Options options)
    : container_(container), options_(std::move(options)) {
  // Filled in once here, so openAccountSettings can use the launcher and the site without checking
  // them.
  if (!options_.urlLauncher) options_.urlLauncher = platform::CreateUrlLauncher();
  if (options_.webSiteUrl.empty()) options_.webSiteUrl = login::kWebSiteUrl;
}

std::string AccountIcon::memberName() {
  const auto permissions = container_.read(providers::permissionsProvider);
  // Three cases fall through to the default name: no permissions, no name in them, and an empty
  // name.
  if (permissions && permissions->memberName && !permissions->memberName->empty())
    return *permissions->memberName;
  return kDefaultMemberName;
}

// Without an isDark callback the theme counts as light.
bool AccountIcon::darkTheme() const { return options_.isDark && options_.isDark(); }

void AccountIcon::openAccountSettings() {
  const std::string url = AccountSettingsUrl(options_.webSiteUrl);
  if (auto error = options_.urlLauncher->launch(url)) {
    std::fprintf(stderr, "Could not launch %s\n", url.c_str());
  }
}

void AccountIcon::toggleTheme() {
  if (options_.toggleTheme) options_.toggleTheme();
}

void AccountIcon::logout() {
  // Not awaited: the root view follows the sign-in state.
  container_.readNotifier(login::authStateProvider).logout().then([](const auto& task) {
    if (task.failed())
      std::fprintf(stderr, "Log out failed: %s\n", state::describeError(task.error()).c_str());
  });
}

// The new value is not passed on, so a listener calls memberName() again. onChange must not be
// empty, as it is called unchecked.
state::Subscription AccountIcon::watch(std::function<void()> onChange) {
  return container_.listen(providers::permissionsProvider,
                           [onChange = std::move(onChange)](const auto&) { onChange(); });
}

}  // namespace velmora::widgets
