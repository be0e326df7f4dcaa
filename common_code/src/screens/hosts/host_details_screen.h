// The page of one workspace computer: its header (name, state, tags and the
// actions the caller's rights allow) over its app library, and the route
// that connects to an app on it. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "platform/state/container.h"

namespace velmora::screens {

struct HostAction {
  std::string id;     // "share", "sessions", "edit", "delete", "refresh"
  std::string label;  // as shown
  bool operator==(const HostAction&) const = default;
};

// The header's actions, in order, by the computer's rights and the
// window's width.
std::vector<HostAction> HostHeaderActions(const api::Host& host, bool wide);
// The narrow page's menu: "Refresh" and what the rights allow.
std::vector<HostAction> HostMenuActions(const api::Host& host);
// The system label after the status word: " • " and the computer's own
// operating system; empty while the computer does not report one (the
// backend's computer record carries none).
QString HostSystemLabel(const api::Host& host);

// The header of the computer's page.
class HostHeader : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(bool online READ online NOTIFY changed)
  Q_PROPERTY(bool occupied READ occupied NOTIFY changed)
  Q_PROPERTY(QString statusWord READ statusWord NOTIFY changed)
  Q_PROPERTY(QString systemLabel READ systemLabel NOTIFY changed)
  Q_PROPERTY(bool multiSession READ multiSession NOTIFY changed)
  Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  // {id, label} per action button.
  Q_PROPERTY(QVariantList actions READ actions NOTIFY changed)
 public:
  HostHeader(app::ScreenContext& context, QObject* parent);

  void setHost(const api::Host& host);
  void setWide(bool wide);

  QString name() const { return QString::fromStdString(host_.name.value_or("")); }
  bool online() const { return host_.online.value_or(false); }
  bool occupied() const { return host_.occupied.value_or(false); }
  QString statusWord() const;
  QString systemLabel() const { return HostSystemLabel(host_); }
  bool multiSession() const { return host_.multiSession.value_or(false); }
  QStringList tags() const;
  bool wide() const { return wide_; }
  QVariantList actions() const;

  // One of the action ids.
  Q_INVOKABLE void run(const QString& action);

 signals:
  void changed();

 private:
  app::ScreenContext context_;
  api::Host host_;
  bool wide_ = true;
};

// Opens a computer's access page, session history, edit dialog, or asks to
// delete it (closing the page after a confirmed deletion).
void RunHostAction(app::ScreenContext& context, QObject* page, const api::Host& host,
                   const std::string& action);

class HostDetailsScreen : public QObject {
  Q_OBJECT
  // "loading", "error", "notFound" or "page".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  // The "not found" page while the list holds no such computer: {view, screen}.
  Q_PROPERTY(QVariantMap notFound READ notFound NOTIFY changed)
  Q_PROPERTY(QObject* header READ header CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // The app library part: {view, screen}.
  Q_PROPERTY(QVariantMap library READ library CONSTANT)
  // {id, label} per narrow menu entry.
  Q_PROPERTY(QVariantList menuActions READ menuActions NOTIFY changed)
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
 public:
  HostDetailsScreen(app::ScreenContext& context, std::string hostId, std::string appId);
  ~HostDetailsScreen() override;

  QString state() const { return state_; }
  bool wide() const { return wide_; }
  QObject* header() { return header_; }
  QObject* errorModel() const { return error_model_; }
  QVariantMap library() const { return library_; }
  QVariantMap notFound();
  QVariantList menuActions() const;
  QObject* pull() const { return pull_; }

  // The page's width and the window's.
  Q_INVOKABLE void setWidths(double pageWidth, double windowWidth);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void pullRefresh();
  Q_INVOKABLE void back() { context_.navigator.pop(); }
  // A narrow menu entry.
  Q_INVOKABLE void runMenu(const QString& action);

  bool dialogOpened() const { return dialog_opened_; }

 signals:
  void changed();

 private:
  void update();
  void checkRouteConnect();
  // A snack bar saying why the route's connect dialog does not open.
  void reportRouteProblem(const QString& text);

  app::ScreenContext context_;
  std::string host_id_;
  std::string app_id_;
  QString state_ = QStringLiteral("loading");
  bool wide_ = true;
  bool dialog_opened_ = false;
  bool route_problem_reported_ = false;
  bool apps_reloaded_ = false;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  std::optional<api::Host> host_;
  HostHeader* header_;
  QObject* error_model_;
  QVariantMap library_;
  QPointer<QObject> not_found_;
  state::Subscription hosts_sub_, app_hosts_sub_, apps_sub_, permissions_sub_;
};

void RegisterHostDetailsScreen();

}  // namespace velmora::screens
