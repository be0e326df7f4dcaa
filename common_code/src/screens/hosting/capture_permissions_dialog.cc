#include "common_code/src/screens/hosting/capture_permissions_dialog.h"

#include "common_code/src/providers/capture_permissions.h"

namespace velmora::screens {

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
