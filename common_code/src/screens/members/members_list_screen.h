// The body of the Settings tab: every member of the current workspace, the
// caller first, with invite, remove, leave and bulk removal; the workspace
// card above the list for the owner.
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

// Opens the workspace group's dialogs by name (their results as the
// contracts give them).
void ShowAddNewMemberDialog(app::ScreenContext& context, std::optional<QString> doneLabel,
                            std::function<void(std::optional<api::Member>)> done = nullptr);
// Opens the role picker for `member`; a returned list is saved with the
// member's other fields kept (not awaited). `onlyWhenChanged`: the same
// roles in the same order send nothing.
void EditMemberRoles(app::ScreenContext& context, const api::Member& member, bool onlyWhenChanged);
void ShowOwnerInfoPopup(app::ScreenContext& context);

}  // namespace members

class WorkspaceDetailsMembersScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // Set while a pull's reload runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
  Q_PROPERTY(bool wide READ wide NOTIFY rightsChanged)
  Q_PROPERTY(bool isOwner READ isOwner NOTIFY rightsChanged)
  Q_PROPERTY(bool canInvite READ canInvite NOTIFY rightsChanged)
  // Check boxes in selection mode: with the right to invite members.
  Q_PROPERTY(bool checkable READ checkable NOTIFY rightsChanged)
  Q_PROPERTY(QVariantMap workspaceCard READ workspaceCard NOTIFY rightsChanged)
  Q_PROPERTY(QString infoText READ infoText CONSTANT)
  Q_PROPERTY(QString inviteLabel READ inviteLabel CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY rightsChanged)
 public:
  WorkspaceDetailsMembersScreen(app::ScreenContext& context, QObject* parent = nullptr);
  ~WorkspaceDetailsMembersScreen() override;

  QObject* list() const { return list_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  bool wide() const { return wide_; }
  bool isOwner() const;
  bool canInvite() const;
  bool checkable() const;
  QVariantMap workspaceCard();
  QString infoText() const {
    return QStringLiteral(
        "Members don't have access to computers by default. Grant access from Share on a computer "
        "page or from member details.");
  }
  QString inviteLabel() const { return QStringLiteral("Invite new member"); }
  QString emptyText() const;

  Q_INVOKABLE void setAvailableWidth(double width);
  // Pulling the list: fetches the members again; `pull` shows until they are back.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void invite();
  Q_INVOKABLE void openMember(const QString& id);
  // A secondary click or a long press on a row.
  Q_INVOKABLE void enterSelection();
  // The row's "Remove" or "Leave ".
  Q_INVOKABLE void removeMember(const QString& id);
  Q_INVOKABLE void tapBadge(const QString& memberId, const QString& action);

 signals:
  void rightsChanged();

 private:
  void update();
  std::optional<api::WorkspacePermissions> permissions() const;
  // The right to remove other members (their rows' "Remove").
  bool canDelete() const;
  std::vector<api::Member> loadedMembers() const;
  void removeSelected(const QVariantList& selected);

  app::ScreenContext context_;
  widgets::LoadingScrollModel* list_;
  widgets::ErrorViewModel* error_model_;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  bool wide_ = true;
  QPointer<QObject> card_;
  QVariantMap card_spec_;
  state::Subscription members_subscription_, permissions_subscription_;
};

}  // namespace velmora::screens
