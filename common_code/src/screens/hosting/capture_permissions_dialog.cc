#include "common_code/src/screens/hosting/capture_permissions_dialog.h"

#include <cstdlib>
#include <cstring>

#include "common_code/src/providers/capture_permissions.h"

namespace velmora::screens {
namespace {

// A Wayland session, as the session program tells one when it picks its
// backing.
bool WaylandSession() {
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
  if (value.hasError() && !value.isLoading()) {
    next = QStringLiteral("none");
  } else if (const auto* p = value.valueOrNull()) {
    next = p->screenCapture && p->accessibility ? QStringLiteral("none") : QStringLiteral("warning");
  } else if (value.hasError()) {
    next = QStringLiteral("none");
  } else {
    next = QStringLiteral("loading");
  }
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
  if (const auto* p = value.valueOrNull(); p && !(value.hasError() && !value.isLoading())) {
    // A reload keeps the last value on screen.
    loading_ = false;
    screen_capture_ = p->screenCapture;
    accessibility_ = p->accessibility;
  } else if (value.hasError()) {
    // Failed: shown as if neither were granted.
    loading_ = false;
    screen_capture_ = false;
    accessibility_ = false;
  } else {
    loading_ = true;
  }
  emit changed();
}

QString MacosCapturePermissionsDialog::hint() const {
  const bool granted = screen_capture_ && accessibility_;
  if (WaylandSession()) {
    if (granted) {
      return QStringLiteral("GNOME's remote-desktop service answers: this Wayland desktop can be hosted.");
    }
    return QStringLiteral(
        "This Wayland desktop does not offer GNOME's remote-desktop service "
        "(<b>org.gnome.Mutter.RemoteDesktop</b>), which Velmora hosts through. Other Wayland "
        "desktops (KDE Plasma, sway and other wlroots ones) cannot be hosted yet: log in to "
        "<b>GNOME</b> or to an <b>X11 session</b>, then press Refresh.");
  }
  if (granted) return QStringLiteral("This X11 session can be hosted.");
  return QStringLiteral(
      "Run Velmora in an <b>X11 session</b> whose X server offers the XTEST extension, or in "
      "<b>GNOME on Wayland</b>, then press Refresh.");
}

void MacosCapturePermissionsDialog::refresh() {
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
  if (handle) dialog->setHandle(handle);
}

}  // namespace velmora::screens
