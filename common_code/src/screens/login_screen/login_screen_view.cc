#include "common_code/src/screens/login_screen/login_screen_view.h"

#include "platform/state/named_logger.h"

namespace velmora::screens {

LoginScreenView::LoginScreenView(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), screen_(container) {}

void LoginScreenView::setAvailableSize(double width, double height) {
  const bool next = height > width;
  if (next == stacked_) return;
  stacked_ = next;
  emit stackedChanged();
}

void LoginScreenView::signIn() {
  try {
    screen_.signIn();
  } catch (const std::exception& e) {
    state::namedLogger("LoginScreen")->info("Sign-in failed: {}", e.what());
  }
}

}  // namespace velmora::screens
