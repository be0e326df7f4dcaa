/*
 * Carries the title bar's buttons to the navigator, the theme notifier and the window manager, and
 * passes on the navigator's mounted change as the feedback button's visibility.
 */
#include "common_code/src/app/window_title_bar.h"

#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "platform/state/named_logger.h"

namespace velmora::app {

WindowTitleBar::WindowTitleBar(state::ProviderContainer& container, AppNavigator& navigator,
                               platform::WindowManager& windows, QObject* parent)
    : QObject(parent), container_(container), navigator_(navigator), windows_(windows) {
  connect(&navigator_, &AppNavigator::mountedChanged, this, &WindowTitleBar::feedbackShownChanged);
}

void WindowTitleBar::openFeedback() {
  Guarded("Opening the feedback dialog", [&] {
    // Checked again at the call, because the page state may have changed since the button was
    // drawn.
    if (!navigator_.mounted()) return;
    navigator_.showDialog("UserFeedbackDialog", {}, true);
  });
}

void WindowTitleBar::toggleTheme() {
  try {
    container_.readNotifier(providers::themeProvider).toggleTheme();
  } catch (const std::exception& e) {
    // The failure ends as a log line, so nothing is thrown back into the caller's event handling.
    state::namedLogger("AppState")->error("Switching the theme failed: {}", e.what());
  }
}

void WindowTitleBar::toggleMaximized() {
  Guarded("Maximising the window", [&] {
    // The window is asked each time instead of keeping a flag here, so the toggle also holds after
    // it was maximised by other means.
    if (windows_.isMaximized()) {
      windows_.unmaximize();
    } else {
      windows_.maximize();
    }
  });
}

void WindowTitleBar::startDrag() { windows_.startDragging(); }

}  // namespace velmora::app
