// The page of one workspace app: its header (icon, name, tags), and the
// computers it is attached to ("Launch on:"), each of which launches it
// through the connect dialog. With a computer id from the route, the
// connect dialog for that computer opens once, as soon as the app's
// computers are known.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/hosts/connect_dialog.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "platform/state/container.h"

namespace spdlog {
class logger;
}

namespace velmora::screens {

class AppDetailsScreen : public QObject {
  Q_OBJECT
  // "notFound" (no id), "loading", "error" or "loaded".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QVariantMap app READ app NOTIFY changed)
  Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
  Q_PROPERTY(bool canManageApps READ canManageApps NOTIFY changed)
  // Set when the permissions are known and say no.
  Q_PROPERTY(bool manageDenied READ manageDenied NOTIFY changed)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  Q_PROPERTY(QObject* hosts READ hosts NOTIFY hostsChanged)
  Q_PROPERTY(QObject* hostsErrorModel READ hostsErrorModel CONSTANT)
  // Set while a pull's reload of the computer list runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
 public:
  AppDetailsScreen(app::ScreenContext& context, std::string appId, std::optional<std::string> hostId);
  ~AppDetailsScreen() override;

  QString phase() const { return phase_; }
  QVariantMap app() const;
  QStringList tags() const;
  bool canManageApps() const { return can_manage_; }
  bool manageDenied() const { return manage_denied_; }
  bool wide() const { return wide_; }
  QObject* hosts() const { return hosts_; }
  QObject* hostsErrorModel() const { return hosts_error_model_; }
  QObject* pull() const { return pull_; }
  bool dialogOpened() const { return dialog_opened_; }

  // The window's width (narrow below 600) and the section's width.
  Q_INVOKABLE void setWidths(double windowWidth, double sectionWidth);
  // "Refresh": the app is looked up again (the page stays) and its
  // computers are fetched again.
  Q_INVOKABLE void refresh();
  // Pull to refresh: as "Refresh"; `pull` shows until the computers are back.
  Q_INVOKABLE void pullRefresh();
  Q_INVOKABLE void goBack();
  Q_INVOKABLE void editApp();
  Q_INVOKABLE void deleteApp();
  Q_INVOKABLE void showInfo();
  Q_INVOKABLE void attachHost();
  Q_INVOKABLE void detachHost(const QString& hostId);
  // A tap on a computer: the connect dialog, or the rights explanation.
  Q_INVOKABLE void launchOn(const QString& hostId);

 signals:
  void changed();
  void hostsChanged();

 private:
  void update();
  void updateHosts();
  void rebuildHostsModel();
  void openRouteDialog();
  std::optional<api::Host> heldHost(const std::string& id) const;

  app::ScreenContext context_;
  std::string app_id_;
  std::optional<std::string> host_id_;
  std::shared_ptr<spdlog::logger> logger_;
  QString phase_ = QStringLiteral("loading");
  std::optional<api::App> app_;
  bool can_manage_ = false;
  bool manage_denied_ = false;
  bool wide_ = true;
  int placeholder_count_ = 1;
  bool dialog_opened_ = false;
  std::vector<api::Host> hosts_held_;
  widgets::LoadingListModel* hosts_ = nullptr;
  widgets::ErrorViewModel* hosts_error_model_ = nullptr;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  // One connect per card: app tiles by app id, computer tiles by computer id.
  ConnectPresses presses_;
  std::vector<state::Subscription> subscriptions_;
};

}  // namespace velmora::screens
