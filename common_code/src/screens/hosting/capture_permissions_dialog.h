// The capture-permission check beside the hosting controls, and the dialog
// that shows each permission and opens the system settings for it.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"
#include "platform/toolkit/method_channel.h"

namespace velmora::screens {

inline constexpr char kScreenRecordingPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr char kAccessibilityPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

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
 public:
  explicit MacosCapturePermissionsDialog(app::ScreenContext& context);
  ~MacosCapturePermissionsDialog() override;

  bool loading() const { return loading_; }
  bool screenCapture() const { return screen_capture_; }
  bool accessibility() const { return accessibility_; }
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void done();
  // "screen" or "accessibility".
  Q_INVOKABLE void openSettings(const QString& which);
  // A click on a box: only an unticked box opens its pane.
  Q_INVOKABLE void boxClicked(const QString& which);

 signals:
  void changed();

 private:
  void update();
  app::ScreenContext context_;
  std::unique_ptr<toolkit::MethodChannel> channel_;
  QPointer<app::DialogHandle> handle_;
  bool loading_ = true;
  bool screen_capture_ = false;
  bool accessibility_ = false;
  state::Subscription subscription_;
};

void ShowCapturePermissionsDialog(app::ScreenContext& context);

}  // namespace velmora::screens
