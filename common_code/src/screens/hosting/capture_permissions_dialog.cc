/*
 * Turns the capture permissions provider's value into what the UI shows: the checker reduces it to
 * one state word, and the dialog keeps the separate flags and builds a hint for Wayland or X11
 * sessions from them. Both listen to the same provider and read it again in their own update(), so
 * invalidating it through the dialog's refresh() concerns the checker too. The dialog is created
 * before its handle, which is passed in afterwards so that done() can close it.
 */
#include "common_code/src/screens/hosting/capture_permissions_dialog.h"

#include <cstdlib>
#include <cstring>

#include "common_code/src/providers/capture_permissions.h"

namespace velmora::screens {
namespace {

// A Wayland session, as the session program tells one when it picks its
// backing.
bool WaylandSession() {
  // Either variable is enough. An empty WAYLAND_DISPLAY counts as unset, and the session type must
  // be exactly "wayland" in lower case.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace

MacosCapturePermissionsChecker::MacosCapturePermissionsChecker(app::ScreenContext& context,
                                                               QObject* parent)
    : QObject(parent), context_(context) {
  subscription_ = context_.container.listen(providers::macosCapturePermissionsProvider,
                                            [this](const auto&) { update(); });
  update();
}

void MacosCapturePermissionsChecker::update() {
  const auto value = context_.container.read(providers::macosCapturePermissionsProvider);
  QString next;
  // The order of the tests matters. A settled error gives "none" even if an older value remains;
  // during a reload that older value still decides; an error being retried with no value also
  // gives "none". "loading" is left for having neither value nor error.
  if (value.hasError() && !value.isLoading()) {
    next = QStringLiteral("none");
  } else if (const auto* p = value.valueOrNull()) {
    // Both rights are needed: screenCapture true with accessibility false gives "warning".
    next = p->screenCapture && p->accessibility ? QStringLiteral("none") : QStringLiteral("warning");
  } else if (value.hasError()) {
    next = QStringLiteral("none");
  } else {
    next = QStringLiteral("loading");
  }
  // Listeners hear only real changes, so a reload that ends in the same state emits nothing.
  if (next == state_) return;
  state_ = next;
  emit changed();
}

void MacosCapturePermissionsChecker::openDialog() { ShowCapturePermissionsDialog(context_); }

MacosCapturePermissionsDialog::MacosCapturePermissionsDialog(app::ScreenContext& context)
    : context_(context) {
  subscription_ = context_.container.listen(providers::macosCapturePermissionsProvider,
                                            [this](const auto&) { update(); });
  update();
}

MacosCapturePermissionsDialog::~MacosCapturePermissionsDialog() = default;

void MacosCapturePermissionsDialog::update() {
  const auto value = context_.container.read(providers::macosCapturePermissionsProvider);
  // An older value is passed over once an error has settled, so the failure branch below replaces
  // it.
  if (const auto* p = value.valueOrNull(); p && !(value.hasError() && !value.isLoading())) {
    // A reload keeps the last value on screen.
    loading_ = false;
    screen_capture_ = p->screenCapture;
    accessibility_ = p->accessibility;
    backing_ = p->backing;
    desktop_asks_ = p->desktopAsks;
  } else if (value.hasError()) {
    // Failed: shown as if neither were granted.
    loading_ = false;
    screen_capture_ = false;
    accessibility_ = false;
    // With no backing named, hint() decides between Wayland and X11 from the environment.
    backing_.clear();
    desktop_asks_ = false;
  } else {
    // Only the flag changes here; the other fields keep what they held.
    loading_ = true;
  }
  emit changed();
}

QString MacosCapturePermissionsDialog::hint() const {
  // A named backing outranks the environment: "x11" gives the X11 texts even when WAYLAND_DISPLAY
  // is set, while an empty backing with XDG_SESSION_TYPE=wayland gives the Wayland ones.
  const bool granted = screen_capture_ && accessibility_;
  // The native side names the backing; an answer without one falls back
  // on the session's own variables.
  const bool wayland =
      backing_ == "gnome" || backing_ == "portal" || (backing_ != "x11" && WaylandSession());
  if (wayland) {
    if (granted && backing_ == "portal") {
      // Read only for a granted portal; in the other cases desktop_asks_ has no effect on the
      // hint.
      if (desktop_asks_) {
        return QStringLiteral(
            "The desktop portal offers remote desktop: this Wayland desktop can be hosted with "
            "its consent, and the desktop asks each time a session starts. Someone at this "
            "computer answers the desktop's dialog; an unattended session waits for that answer.");
      }
      return QStringLiteral(
          "The desktop portal offers remote desktop: this Wayland desktop can be hosted with its "
          "consent, which the desktop can remember.");
    }
    if (granted) {
      return QStringLiteral("GNOME's remote-desktop service answers: this Wayland desktop can be hosted.");
    }
    return QStringLiteral(
        "This Wayland desktop offers neither GNOME's remote-desktop service "
        "(<b>org.gnome.Mutter.RemoteDesktop</b>) nor the desktop portal's remote desktop "
        "(<b>org.freedesktop.portal.RemoteDesktop</b>), which Velmora hosts through. Compositors "
        "without a portal backend that offers it (sway and other wlroots ones) cannot be hosted: "
        "log in to <b>KDE Plasma</b>, <b>GNOME</b> or to an <b>X11 session</b>, then press Refresh.");
  }
  if (granted) return QStringLiteral("This X11 session can be hosted.");
  return QStringLiteral(
      "Run Velmora in an <b>X11 session</b> whose X server offers the XTEST extension, or in "
      "<b>GNOME on Wayland</b> or another Wayland desktop with the desktop portal's remote "
      "desktop, then press Refresh.");
}

void MacosCapturePermissionsDialog::refresh() {
  // No field is touched here; the new result arrives through the subscription and update().
  context_.container.invalidate(providers::macosCapturePermissionsProvider);
}

void MacosCapturePermissionsDialog::done() {
  if (handle_) handle_->close(true);
}

void ShowCapturePermissionsDialog(app::ScreenContext& context) {
  auto* dialog = new MacosCapturePermissionsDialog(context);
  auto handle = context.navigator.showDialog(QStringLiteral("MacosCapturePermissionsDialog"),
                                             app::AppView("MacosCapturePermissionsDialog.qml"),
                                             dialog, true);
  // The handle exists only once showDialog() has returned, after the dialog was built. Without
  // one, the dialog's done() has nothing to close.
  if (handle) dialog->setHandle(handle);
}

}  // namespace velmora::screens
