// A member's page ("/workspace/members/<id>"): the member's name, Delete
// and Refresh, and the computers the member may use with the member's
// rights on each, above them the member's roles or pending invitation.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "common_code/src/widgets/selection.h"
#include "platform/state/container.h"

namespace velmora::screens {
namespace members {

// MemberRolesTile's content for `member` as the caller (`permissions`) sees it.
QVariantMap RolesTile(const api::Member& member, const std::optional<api::WorkspacePermissions>& permissions);
// MemberPendingTile's texts and the link it hands out.
QVariantMap PendingTile(const api::Member& member);

}  // namespace members

class MemberDetailsHostsScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // Set while a pull's reload runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  // MemberPendingTile / MemberRolesTile content, empty when not shown.
  Q_PROPERTY(QVariantMap pendingTile READ pendingTile NOTIFY changed)
  Q_PROPERTY(QVariantMap rolesTile READ rolesTile NOTIFY changed)
  Q_PROPERTY(QString infoText READ infoText CONSTANT)
  Q_PROPERTY(QString assignLabel READ assignLabel CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(QString grantLabel READ grantLabel CONSTANT)
 public:
  MemberDetailsHostsScreen(app::ScreenContext& context, std::string memberId, bool isMyself,
                           QObject* parent = nullptr);
  ~MemberDetailsHostsScreen() override;

  QObject* list() const { return list_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  bool wide() const { return wide_; }
  QVariantMap pendingTile() const;
  QVariantMap rolesTile() const;
  QString infoText() const {
    return QStringLiteral(
        "This user will have access to the following computers. Computer owners always have full "
        "permissions.");
  }
  QString assignLabel() const { return QStringLiteral("Assign computers"); }
  QString emptyText() const { return QStringLiteral("This member does not have access to any computers."); }
  QString grantLabel() const { return QStringLiteral("Grant computer access"); }

  void setIsMyself(bool isMyself);

  Q_INVOKABLE void setAvailableWidth(double width);
  // Pulling the list: fetches the member's computers again; `pull` shows
  // until they are back.
  Q_INVOKABLE void refresh();
  // "Assign computers": pick a computer, then its rights.
  Q_INVOKABLE void assign();
  // "Grant computer access" of the empty view: pick any computer, assign it
  // without rights.
  Q_INVOKABLE void grantAccess();
  Q_INVOKABLE void editPermissions(const QString& hostId);
  Q_INVOKABLE void unassign(const QString& hostId);
  Q_INVOKABLE void openHost(const QString& hostId);
  Q_INVOKABLE void enterSelection();
  Q_INVOKABLE void editRoles();
  Q_INVOKABLE void getLink();

 signals:
  void changed();

 private:
  void update();
  std::vector<api::Host> loadedHosts() const;
  std::optional<api::Member> member() const;
  bool editable(const api::Host& host) const;
  void editSelected(const QVariantList& selected);
  void removeSelected(const QVariantList& selected);
  std::vector<api::Host> selectedHosts(const QVariantList& selected) const;

  app::ScreenContext context_;
  std::string member_id_;
  bool is_myself_;
  widgets::LoadingScrollModel* list_;
  widgets::ErrorViewModel* error_model_;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  bool wide_ = true;
  state::Subscription hosts_subscription_, member_subscription_, permissions_subscription_;
};

class MemberDetailsScreen : public QObject {
  Q_OBJECT
  // "loading", "error", "notFound" or "page".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  // "Delete" is offered to every caller on every member's page (a member
  // leaves from their own); the backend refuses what the caller may not do.
  Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
  Q_PROPERTY(QVariantMap notFound READ notFound NOTIFY changed)
  Q_PROPERTY(QObject* hosts READ hosts NOTIFY changed)
 public:
  MemberDetailsScreen(app::ScreenContext& context, std::string memberId, QObject* parent = nullptr);
  ~MemberDetailsScreen() override;

  QString state() const { return state_; }
  QString title() const;
  bool wide() const { return wide_; }
  bool canDelete() const;
  QVariantMap notFound();
  QObject* hosts() const { return hosts_; }

  Q_INVOKABLE void setAvailableWidth(double width);
  Q_INVOKABLE void deleteMember();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void goBack();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::string member_id_;
  QString state_ = QStringLiteral("loading");
  std::optional<api::Member> member_;
  bool wide_ = true;
  QPointer<MemberDetailsHostsScreen> hosts_;
  QPointer<QObject> not_found_;
  state::Subscription members_subscription_, permissions_subscription_;
};

}  // namespace velmora::screens
