/*
 * Serves the theme and remembers the user's choice. build answers at once without touching storage
 * and posts init, which replaces the theme when a choice is stored; toggleTheme publishes the new
 * theme first and stores it afterwards, so a failed write loses only the remembered choice.
 */
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"

#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"

namespace velmora::providers {

const state::NotifierProvider<ThemeNotifier> themeProvider("themeProvider");

ThemeNotifier::ThemeNotifier() : logger_(state::namedLogger("ThemeNotifier")) {}

theme::ThemeData ThemeNotifier::build(state::Ref ref) {
  // A rebuild of the same notifier does not post a second read.
  if (!initialized_) {
    initialized_ = true;
    // The posted step holds a bare this, so it checks the token before it touches the notifier.
    std::weak_ptr<const void> alive = ref.lifetimeToken();
    ref.container().executor().post([this, alive] {
      if (!alive.expired()) init();
    });
  }
  return theme::DarkTheme::themeData();
}

void ThemeNotifier::init() {
  try {
    const auto mode = workspacePreferences().getString(kThemeModeKey);
    if (!mode) return;
    // Any stored text other than "dark" gives the light theme.
    setState(*mode == "dark" ? theme::DarkTheme::themeData() : theme::LightTheme::themeData());
  } catch (const std::exception& e) {
    // Storage that cannot be opened leaves the dark theme.
    logger_->info("Reading the theme choice failed: {}", e.what());
  }
}

void ThemeNotifier::toggleTheme() {
  const bool toDark = state().brightness == theme::Brightness::kLight;
  setState(toDark ? theme::DarkTheme::themeData() : theme::LightTheme::themeData());
  try {
    if (!workspacePreferences().setString(kThemeModeKey, toDark ? "dark" : "light")) {
      logger_->info("Storing the theme choice failed");
    }
  } catch (const std::exception& e) {
    logger_->info("Storing the theme choice failed: {}", e.what());
  }
}

}  // namespace velmora::providers
