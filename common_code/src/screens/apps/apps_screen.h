// The Apps tab: the workspace's apps as a tag-filtered grid (only apps
// attached to a computer), suggestions from this computer's installed apps,
// the empty state, and the two-step add flow (pick a computer, then the app).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "common_code/src/widgets/tag_filter.h"
#include "platform/state/container.h"

namespace spdlog {
class logger;
}

namespace velmora::screens {

class AppsScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString helpText READ helpText CONSTANT)
  Q_PROPERTY(bool canManageApps READ canManageApps NOTIFY changed)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  Q_PROPERTY(QObject* grid READ grid NOTIFY gridChanged)
  Q_PROPERTY(QObject* tagFilter READ tagFilter CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // Set while a pull's reload of the app list runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
  Q_PROPERTY(QObject* installedErrorModel READ installedErrorModel CONSTANT)
  // The empty state: {installed: "loading" | "failed" | "none" | "grid",
  // columns, apps: [app maps], showConfigure}.
  Q_PROPERTY(QVariantMap emptyState READ emptyState NOTIFY changed)
  Q_PROPERTY(QVariantMap accountIcon READ accountIcon CONSTANT)
 public:
  AppsScreen(app::ScreenContext& context);
  ~AppsScreen() override;

  QString title() const { return QStringLiteral("Apps"); }
  QString helpText() const {
    return QStringLiteral(
        "All apps in this workspace. Attach an app to computers to launch it directly from your workspace.");
  }
  bool canManageApps() const { return can_manage_; }
  bool wide() const { return wide_; }
  QObject* grid() const { return grid_; }
  QObject* tagFilter() const { return tag_filter_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  QObject* installedErrorModel() const { return installed_error_model_; }
  QVariantMap emptyState() const;
  QVariantMap accountIcon();

  // The suggestions shown after the workspace's apps (for tests too).
  const std::vector<api::App>& suggestions() const { return suggestions_; }

  Q_INVOKABLE void setAvailableWidth(double width);
  Q_INVOKABLE void refresh();
  // Pull to refresh: reloads the app list; `pull` shows until it is back.
  Q_INVOKABLE void pullRefresh();
  Q_INVOKABLE void openApp(const QString& id);
  // "Add app", "Add more..." and "Add your first app".
  Q_INVOKABLE void addApp();
  // A suggestion of the grid (`index` into the extra items) or of the
  // empty state (into its installed apps).
  Q_INVOKABLE void addSuggested(int index);
  Q_INVOKABLE void addInstalled(int index);
  Q_INVOKABLE void configureStreaming();

 signals:
  void changed();
  void gridChanged();

 private:
  void update();
  void rebuildGrid();
  void addAppFlow(std::optional<api::App> app);

  app::ScreenContext context_;
  std::shared_ptr<spdlog::logger> logger_;
  bool can_manage_ = false;
  bool can_create_hosts_ = false;
  bool wide_ = true;
  double width_ = 0;
  int placeholder_count_ = 1;
  widgets::LoadingListModel* grid_ = nullptr;
  widgets::TagFilterModel* tag_filter_;
  widgets::ErrorViewModel* error_model_;
  widgets::ErrorViewModel* installed_error_model_;
  widgets::PullRefresh* pull_;
  std::vector<api::App> suggestions_;
  std::vector<api::App> installed_;
  QString installed_phase_ = QStringLiteral("loading");
  QPointer<QObject> account_icon_;
  QUrl account_icon_view_;
  std::vector<state::Subscription> subscriptions_;
};

}  // namespace velmora::screens
