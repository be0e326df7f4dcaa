/*
 * Feeds the login page with its layout choice, a hosting notice and the sign-in action. The notice
 * is asked for once in the constructor and arrives later, so the page starts without it and learns
 * of it through a signal.
 */
#include "common_code/src/screens/login_screen/login_screen_view.h"

#include <QPointer>

#include "common_code/src/providers/registered_host.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

LoginScreenView::LoginScreenView(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), screen_(container) {
  // Asked of the background service itself: no sign-in is needed for it.
  QPointer<LoginScreenView> self(this);
  try {
    container.readNotifier(providers::registeredHostProvider).hostedAs().then([self](const auto& t) {
      // The view may be gone when the answer comes; a failed or empty answer leaves the notice
      // empty.
      if (!self || t.failed() || !t.get()) return;
      self->hosting_notice_ =
          QStringLiteral("This computer is still hosted: hosting stays active while you are signed out. "
                         "Sign in to stop it.");
      emit self->hostingNoticeChanged();
    });
  } catch (const std::exception& e) {
    state::namedLogger("LoginScreen")->info("Hosting state not read: {}", e.what());
  }
}

void LoginScreenView::setAvailableSize(double width, double height) {
  // A square area is not stacked: 600 by 600 gives false.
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
