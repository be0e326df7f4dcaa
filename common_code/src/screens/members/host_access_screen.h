// A computer's access page ("/hosts/<id>/access"): the members who may use
// it with their rights on it; members are added (picked or invited, then
// given rights), edited and unassigned. MemberSelectPopup is the picker.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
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
// The outcome of a bulk unassign that held the computer's owner, who keeps
// access: added to the success, or alone when nobody else was selected.
inline constexpr char kOwnerKeptText[] = "The computer's owner keeps access.";
inline constexpr char kOwnerOnlyText[] = "The computer's owner keeps access; nobody was unassigned.";

// The workspace members not yet on the computer (matched by id).
std::vector<api::Member> OfferedMembers(const std::vector<api::Member>& members,
                                        const std::optional<std::vector<api::Member>>& excluded);
}  // namespace members

class MemberSelectPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // "loading", "error", "invite" (the new-member dialog in place), "list"
  // or "none" (nobody to offer, no right to invite).
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString description READ description CONSTANT)
  // {id, name} per offered member.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool canInvite READ canInvite NOTIFY changed)
  Q_PROPERTY(QString inviteLabel READ inviteLabel CONSTANT)
  Q_PROPERTY(QString noneText READ noneText CONSTANT)
  // The embedded new-member dialog: {view, screen}.
  Q_PROPERTY(QVariantMap invite READ invite NOTIFY changed)
 public:
  MemberSelectPopup(app::ScreenContext& context, std::optional<std::vector<api::Member>> excludedMembers,
                    QString description, QString continueLabel);
  ~MemberSelectPopup() override;

  QString title() const { return QStringLiteral("Add member"); }
  QString state() const { return state_; }
  QString description() const { return description_; }
  QVariantList rows() const;
  bool canInvite() const { return can_invite_; }
  QString inviteLabel() const { return QStringLiteral("Invite new member"); }
  QString noneText() const {
    return QStringLiteral("All workspace members have already been added to this computer");
  }
  QVariantMap invite() const { return invite_; }

  void setHandle(QPointer<app::DialogHandle> handle);
  // The member picked or invited through "Invite new member".
  const std::optional<api::Member>& picked() const { return picked_; }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void pick(int row);
  Q_INVOKABLE void goBack();
  // "Invite new member": the new-member dialog above the picker.
  Q_INVOKABLE void inviteNew();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::optional<std::vector<api::Member>> excluded_;
  QString description_;
  QString continue_label_;
  QPointer<app::DialogHandle> handle_;
  QString state_ = QStringLiteral("loading");
  bool showing_invite_ = false;
  bool can_invite_ = false;
  std::vector<api::Member> offered_;
  QVariantMap invite_;
  std::optional<api::Member> picked_;
  state::Subscription members_subscription_;
};

// Shows the picker; `done` gets the chosen or invited member, or none.
QPointer<app::DialogHandle> ShowMemberSelectPopup(app::ScreenContext& context,
                                                  std::optional<std::vector<api::Member>> excludedMembers,
                                                  QString description, QString continueLabel,
                                                  std::function<void(std::optional<api::Member>)> done);

class HostAccessPeopleScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // Set while a pull's reload runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  Q_PROPERTY(QString headerText READ headerText CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(QString addLabel READ addLabel CONSTANT)
 public:
  HostAccessPeopleScreen(app::ScreenContext& context, std::string hostId, QObject* parent = nullptr);
  ~HostAccessPeopleScreen() override;

  QObject* list() const { return list_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  bool wide() const { return wide_; }
  QString headerText() const { return QStringLiteral("This computer will be accessible by following members"); }
  QString emptyText() const { return QStringLiteral("This computer does not have any member assigned"); }
  QString addLabel() const { return QStringLiteral("Add member"); }

  Q_INVOKABLE void setAvailableWidth(double width);
  // Pulling the list: fetches the computer's members again; `pull` shows
  // until they are back.
  Q_INVOKABLE void refresh();
  // "Add member" of the header (members already on the computer are not
  // offered) and of the empty view.
  Q_INVOKABLE void addMember();
  Q_INVOKABLE void editPermissions(const QString& memberId);
  Q_INVOKABLE void unassign(const QString& memberId);
  Q_INVOKABLE void openMember(const QString& memberId);
  Q_INVOKABLE void enterSelection();
  Q_INVOKABLE void tapBadge(const QString& memberId, const QString& action);

 signals:
  void changed();

 private:
  void update();
  std::optional<std::vector<api::Member>> loadedMembers() const;
  void showEditPermissions(std::optional<std::vector<api::Member>> members);
  void removeSelected(const QVariantList& selected);

  app::ScreenContext context_;
  std::string host_id_;
  widgets::LoadingScrollModel* list_;
  widgets::ErrorViewModel* error_model_;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  bool wide_ = true;
  state::Subscription members_subscription_, permissions_subscription_;
};

class HostAccessScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString refreshLabel READ refreshLabel CONSTANT)
  Q_PROPERTY(QObject* people READ people CONSTANT)
 public:
  HostAccessScreen(app::ScreenContext& context, std::string hostId, QObject* parent = nullptr);

  QString title() const { return QStringLiteral("Computer access"); }
  QString refreshLabel() const { return QStringLiteral("Refresh"); }
  QObject* people() const { return people_; }

  // Reloads the member lists of every computer.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void goBack();

 private:
  app::ScreenContext context_;
  HostAccessPeopleScreen* people_;
};

}  // namespace velmora::screens
