// The hosting bar at the bottom of the home page (wide layout): whether and
// as which workspace computer this computer hosts, Start/Stop, the set-up,
// and the capture-permission check. The only poll of the hosting state:
// every 5 seconds it reloads the registered host.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/hosting/capture_permissions_dialog.h"
#include "platform/state/container.h"

namespace velmora::screens {

inline constexpr int kHostingPollMs = 5000;

class HostBottomAppBar : public QObject {
  Q_OBJECT
  // "loading", "error", "disabled" or "host".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString hostName READ hostName NOTIFY changed)
  // "disabled" here while this computer hosts for another workspace: where
  // ("" when it does not).
  Q_PROPERTY(QString elsewhereText READ elsewhereText NOTIFY changed)
  // "running", "stopped" or "unregistered".
  Q_PROPERTY(QString hostState READ hostState NOTIFY changed)
  Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY changed)
  // "Start" or "Stop".
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  // False while a start or stop is under way.
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
  Q_PROPERTY(QObject* permissionsChecker READ permissionsChecker CONSTANT)
 public:
  explicit HostBottomAppBar(app::ScreenContext& context, QObject* parent = nullptr);
  ~HostBottomAppBar() override;

  QString state() const { return state_; }
  QString hostName() const { return host_name_; }
  QString elsewhereText() const { return elsewhere_text_; }
  QString hostState() const { return host_state_; }
  QString stateLabel() const;
  QString buttonLabel() const;
  bool buttonEnabled() const { return !busy_; }
  QObject* permissionsChecker() { return &checker_; }

  // "Start hosting" (no computer) and the computer's name (switch).
  Q_INVOKABLE void setupHosting();
  Q_INVOKABLE void switchHost();
  // "Start" or "Stop".
  Q_INVOKABLE void toggle();

 signals:
  void changed();

 private:
  void update();
  void poll();
  void setBusy(bool busy);
  void runSetup(bool switching);
  bool canCreateHosts() const;

  app::ScreenContext context_;
  QTimer timer_;
  MacosCapturePermissionsChecker checker_;
  QString state_ = QStringLiteral("loading");
  QString host_name_;
  QString elsewhere_text_;
  QString host_state_;
  bool busy_ = false;
  state::Subscription registered_subscription_, permissions_subscription_, elsewhere_subscription_;
};

void RegisterHostingScreens();

}  // namespace velmora::screens
