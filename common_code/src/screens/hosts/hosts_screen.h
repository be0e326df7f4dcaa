// The home page's "Computers" tab: the workspace's computers as tiles (wide
// window) or rows (narrow window), filtered by tags, with this computer's
// hosting header above them; opening, adding and deleting computers.
// Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/hosting/capture_permissions_dialog.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "common_code/src/widgets/tag_filter.h"
#include "platform/state/async_value.h"
#include "platform/state/container.h"

namespace velmora::screens {

inline constexpr double kHostTileMaxWidth = 200;
inline constexpr double kHostTileSpacing = 8;
inline constexpr int kHostListPlaceholders = 5;

// Placeholder tiles of the grid for its available width:
// max(1, ceil((width - 16) / 208)).
int HostGridPlaceholderCount(double width);

// What a tile or row reads of a computer: its JSON as a map, plus
// "title" (the name, or "Computer" without one).
QVariant HostToVariant(const api::Host& host);

// The this-computer area: shown with the right to create computers, or when
// a computer of the loaded list may be deployed to (the right alone decides
// while the list is not loaded).
bool ShowThisComputerArea(bool canCreateHosts, const std::vector<api::Host>* loaded);

// The state of an asynchronous list with each item mapped.
template <class U, class T, class F>
state::AsyncValue<U> MapAsync(const state::AsyncValue<T>& value, F&& f) {
  state::AsyncValue<U> base = state::AsyncValue<U>::loading();
  if (value.hasError()) {
    base = state::AsyncValue<U>::error(value.errorOrNull());
  } else if (const T* v = value.valueOrNull()) {
    base = state::AsyncValue<U>::data(f(*v));
  } else {
    return base;
  }
  return value.isLoading() ? base.toLoading(value.isReloading()) : base;
}

class HostsScreen : public QObject {
  Q_OBJECT
  // The tab's own width decides the buttons' labels and the account icon;
  // the window's width decides grid or list.
  Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
  Q_PROPERTY(bool gridLayout READ gridLayout NOTIFY layoutChanged)
  Q_PROPERTY(bool canCreateHosts READ canCreateHosts NOTIFY changed)
  // The list and its tag filter for the current layout.
  Q_PROPERTY(QObject* listModel READ listModel NOTIFY modelChanged)
  Q_PROPERTY(QObject* tagFilter READ tagFilter NOTIFY modelChanged)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
  // The this-computer area: shown at all, and "none", "notSet" or "host".
  Q_PROPERTY(bool showThisComputer READ showThisComputer NOTIFY changed)
  Q_PROPERTY(QString thisComputer READ thisComputer NOTIFY changed)
  Q_PROPERTY(QString registeredName READ registeredName NOTIFY changed)
  // "notSet" here while this computer hosts for another workspace: where.
  Q_PROPERTY(QString elsewhereText READ elsewhereText NOTIFY changed)
  // "Running", "Stopped" or "Unregistered"; the button "Start" or "Stop".
  Q_PROPERTY(QString hostingStateLabel READ hostingStateLabel NOTIFY changed)
  Q_PROPERTY(QString hostingButton READ hostingButton NOTIFY changed)
  Q_PROPERTY(bool hostingButtonEnabled READ hostingButtonEnabled NOTIFY changed)
  Q_PROPERTY(QObject* permissionsChecker READ permissionsChecker CONSTANT)
  Q_PROPERTY(QVariantMap accountIcon READ accountIcon CONSTANT)
 public:
  explicit HostsScreen(app::ScreenContext& context, QObject* parent = nullptr);
  ~HostsScreen() override;

  bool wide() const { return wide_; }
  bool gridLayout() const { return grid_layout_; }
  bool canCreateHosts() const;
  QObject* listModel() const { return model_; }
  QObject* tagFilter() const { return filter_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  bool showThisComputer() const;
  QString thisComputer() const { return this_computer_; }
  QString registeredName() const;
  QString elsewhereText() const { return elsewhere_text_; }
  QString hostingStateLabel() const;
  QString hostingButton() const;
  bool hostingButtonEnabled() const { return !hosting_busy_; }
  QObject* permissionsChecker() { return &checker_; }
  QVariantMap accountIcon();

  // The tab's width and the window's width, from the view.
  Q_INVOKABLE void setWidths(double tabWidth, double windowWidth);
  Q_INVOKABLE void addHost();
  Q_INVOKABLE void refresh();
  // Pull to refresh: `pull` shows until the new list has arrived.
  Q_INVOKABLE void pullRefresh();
  Q_INVOKABLE void openHost(const QString& id);
  Q_INVOKABLE void deleteHost(const QString& id);
  // "Start hosting" of the not-set header and "Switch".
  Q_INVOKABLE void setupHosting();
  Q_INVOKABLE void openRegistered();
  // "Start" (at once, with auto-start on) or "Stop".
  Q_INVOKABLE void toggleHosting();

  // For tests: the placeholder count the grid model was made with.
  int placeholderCount() const { return placeholder_count_; }

 signals:
  void changed();
  void layoutChanged();
  void modelChanged();

 private:
  void rebuildModel();
  void updateItems();
  void updateTags();
  void updateRegistered();
  std::optional<api::Host> findHost(const std::string& id) const;
  void setHostingBusy(bool busy);

  app::ScreenContext context_;
  bool wide_ = true;
  bool grid_layout_ = true;
  int placeholder_count_ = 1;
  bool model_trailing_ = false;
  bool model_grid_ = true;
  widgets::LoadingListModel* model_ = nullptr;
  widgets::TagFilterModel* filter_ = nullptr;
  widgets::ErrorViewModel* error_model_ = nullptr;
  MacosCapturePermissionsChecker checker_;
  QPointer<QObject> account_icon_;
  QUrl account_icon_view_;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  bool hosting_busy_ = false;
  QString this_computer_ = QStringLiteral("none");
  std::optional<api::Host> registered_host_;
  int registered_state_ = 0;  // RegisteredHostState
  QString elsewhere_text_;
  state::Subscription hosts_sub_, tags_sub_, active_tags_sub_, registered_sub_, permissions_sub_, elsewhere_sub_;
};

}  // namespace velmora::screens
