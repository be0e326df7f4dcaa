// The "Apps library" of a computer's page: the apps assigned to the
// computer, each launching on it through the connect dialog; with the right
// to manage apps and to edit the computer, apps are added and removed here.
// Embedded by the computer's page under the name "HostAppLibrary".
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/hosts/connect_dialog.h"
#include "platform/state/container.h"

namespace velmora::screens {

class HostAppLibrary : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // "loading", "failed" or "loaded".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  // The app maps of the loaded list, in order.
  Q_PROPERTY(QVariantList apps READ apps NOTIFY changed)
  // Adding ("Add app", the add tile) and each tile's "Remove".
  Q_PROPERTY(bool editable READ editable NOTIFY changed)
 public:
  HostAppLibrary(app::ScreenContext& context, std::string hostId);

  QString title() const { return QStringLiteral("Apps library"); }
  QString phase() const { return phase_; }
  QVariantList apps() const;
  bool editable() const { return editable_; }

  Q_INVOKABLE int columnsFor(double width) const;
  Q_INVOKABLE void launch(int index);
  Q_INVOKABLE void remove(int index);
  Q_INVOKABLE void addApp();
  Q_INVOKABLE void goBack();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::string host_id_;
  std::optional<api::Host> host_;
  QString phase_ = QStringLiteral("loading");
  std::vector<api::App> apps_;
  bool editable_ = false;
  // One connect per card: app tiles by app id, computer tiles by computer id.
  ConnectPresses presses_;
  std::vector<state::Subscription> subscriptions_;
};

}  // namespace velmora::screens
