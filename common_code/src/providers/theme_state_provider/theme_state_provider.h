// The theme in use (themeProvider): dark at first, then the stored choice
// ("theme_mode" in preferences); toggleTheme switches and stores it.
// UI loop only.
#pragma once

#include <spdlog/logger.h>

#include <memory>

#include "common_code/theme/themes.h"
#include "platform/state/provider.h"

namespace velmora::providers {

inline constexpr char kThemeModeKey[] = "theme_mode";

class ThemeNotifier : public state::Notifier<theme::ThemeData> {
 public:
  ThemeNotifier();
  // The dark theme; the stored choice is applied right after (a posted
  // step, so the first frames are dark).
  theme::ThemeData build(state::Ref ref) override;
  void toggleTheme();

 private:
  void init();
  std::shared_ptr<spdlog::logger> logger_;
  bool initialized_ = false;
};

extern const state::NotifierProvider<ThemeNotifier> themeProvider;

}  // namespace velmora::providers
