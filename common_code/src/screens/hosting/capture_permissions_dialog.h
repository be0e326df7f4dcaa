// The capture-permission check beside the hosting controls, and the dialog
// that shows what hosting needs of this desktop session (X11, GNOME on
// Wayland, or a Wayland desktop through the desktop portal, with the
// desktop's consent), names what is missing and checks it again.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"

namespace velmora::screens {

class MacosCapturePermissionsChecker : public QObject {
  Q_OBJECT
  // "loading", "none" (nothing shown) or "warning".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString label READ label CONSTANT)
 public:
  explicit MacosCapturePermissionsChecker(app::ScreenContext& context, QObject* parent = nullptr);
  QString state() const { return state_; }
  QString label() const { return QStringLiteral("Screen capture permissions required"); }
  Q_INVOKABLE void openDialog();

 signals:
  void changed();

 private:
  void update();
  app::ScreenContext context_;
  QString state_ = QStringLiteral("loading");
  state::Subscription subscription_;
};

class MacosCapturePermissionsDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool screenCapture READ screenCapture NOTIFY changed)
  Q_PROPERTY(bool accessibility READ accessibility NOTIFY changed)
  // What to do about what is missing, for the kind of desktop session this
  // app runs in (styled text).
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
 public:
  explicit MacosCapturePermissionsDialog(app::ScreenContext& context);
  ~MacosCapturePermissionsDialog() override;

  bool loading() const { return loading_; }
  bool screenCapture() const { return screen_capture_; }
  bool accessibility() const { return accessibility_; }
  QString hint() const;
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  // Asks the desktop again; the boxes show only what it answers (there is
  // no settings pane on X11 or GNOME that grants either).
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void done();

 signals:
  void changed();

 private:
  void update();
  app::ScreenContext context_;
  QPointer<app::DialogHandle> handle_;
  bool loading_ = true;
  bool screen_capture_ = false;
  bool accessibility_ = false;
  std::string backing_;
  bool desktop_asks_ = false;
  state::Subscription subscription_;
};

void ShowCapturePermissionsDialog(app::ScreenContext& context);

}  // namespace velmora::screens
