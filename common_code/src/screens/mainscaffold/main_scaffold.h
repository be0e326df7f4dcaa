// The home page: the three tabs of the current workspace with their
// navigation, each tab's page kept once opened, the last tab remembered
// ("last_tab"), the wide layout (side bar and hosting bar, from 600 points)
// and the narrow one (bottom bar), and the create-workspace page while the
// user has no workspace.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"

namespace velmora::screens {

enum class ScreenId { apps = 0, hosts = 1, members = 2 };

struct NavigationElement {
  ScreenId id;
  const char* label;
  const char* icon;   // the icon's name among the app's icons
  const char* page;   // the screen shown in the tab
};

inline constexpr char kLastTabKey[] = "last_tab";
inline constexpr double kWideLayoutWidth = 600;

class MainScaffold : public QObject {
  Q_OBJECT
  // "loading", "error", "create" or "tabs".
  Q_PROPERTY(QString state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedChanged)
  // Bumped on every tab tap: the view fades the selected page in again.
  Q_PROPERTY(int fadeCount READ fadeCount NOTIFY selectedChanged)
  Q_PROPERTY(bool wide READ wide NOTIFY wideChanged)
  // {label, icon} per tab, in order.
  Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
  // The pages created so far, in creation order: {index, name, view, screen}.
  Q_PROPERTY(QVariantList pages READ pages NOTIFY pagesChanged)
  Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY workspaceChanged)
  Q_PROPERTY(QString workspaceIconUrl READ workspaceIconUrl NOTIFY workspaceChanged)
  // False while the workspace's name may still come (its lists load): the
  // icon then shows no letter rather than the one for a nameless workspace.
  Q_PROPERTY(bool workspaceKnown READ workspaceKnown NOTIFY workspaceChanged)
  // The views of the parts other screens provide: {view, screen}.
  Q_PROPERTY(QVariantMap createWorkspace READ createWorkspace NOTIFY stateChanged)
  Q_PROPERTY(QVariantMap hostingBar READ hostingBar NOTIFY wideChanged)
  Q_PROPERTY(QVariantMap accountIcon READ accountIcon CONSTANT)
 public:
  // Runs once per process, at the first loaded build (the update check).
  static void setFirstLoadAction(std::function<void(app::ScreenContext&)> action);
  static const std::vector<NavigationElement>& elements();

  MainScaffold(app::ScreenContext& context, QObject* parent = nullptr);
  ~MainScaffold() override;

  QString state() const { return state_; }
  QString errorText() const { return error_text_; }
  int selectedIndex() const { return static_cast<int>(selected_); }
  int fadeCount() const { return fade_count_; }
  bool wide() const { return wide_; }
  QVariantList tabs() const;
  QVariantList pages() const;
  QString workspaceName() const { return workspace_name_; }
  QString workspaceIconUrl() const { return workspace_icon_url_; }
  bool workspaceKnown() const { return workspace_known_; }
  QVariantMap createWorkspace();
  QVariantMap hostingBar();
  QVariantMap accountIcon();

  Q_INVOKABLE void setAvailableWidth(double width);
  Q_INVOKABLE void select(int index);
  // The error view's "Refresh": reloads the workspace list.
  Q_INVOKABLE void refresh();
  // The workspace icon: opens the workspace picker.
  Q_INVOKABLE void openWorkspacePicker();

 signals:
  void stateChanged();
  void selectedChanged();
  void wideChanged();
  void pagesChanged();
  void workspaceChanged();

 private:
  void update();
  void updateWorkspace();
  void selectTab(int index);
  void showWorkspacePicker();
  void loadFromPrefs();
  void initPage(ScreenId id);
  void saveLastIndex();
  QVariantMap part(const char* name, QPointer<QObject>& object, QUrl& view);

  app::ScreenContext context_;
  QString state_ = QStringLiteral("loading");
  QString error_text_;
  ScreenId selected_ = ScreenId::apps;
  int fade_count_ = 0;
  bool wide_ = true;
  struct Page {
    ScreenId id;
    QPointer<QObject> screen;
    QUrl view;
  };
  std::vector<Page> pages_;
  QString workspace_name_;
  QString workspace_icon_url_;
  bool workspace_known_ = false;
  QPointer<QObject> create_workspace_, hosting_bar_, account_icon_;
  QUrl create_workspace_view_, hosting_bar_view_, account_icon_view_;
  state::Subscription workspace_subscription_;
  state::Subscription permissions_subscription_;
  state::Subscription hosts_subscription_;
};

}  // namespace velmora::screens
