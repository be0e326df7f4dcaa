// The workspace's pending invitations: the page (list, "Create invitation",
// each row's link popup and "Revoke") and the dialog that creates a link.
// Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/workspace/member_dialogs.h"
#include "platform/state/container.h"

namespace velmora::screens {

// A listed invitation's title: its name when not blank (as stored), else
// "Invitation".
QString InvitationTitle(const api::Invitation& invitation);

class InvitationsScreen : public QObject {
  Q_OBJECT
  // "loading", "failed" or "loaded".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // A page below to go back to.
  Q_PROPERTY(bool canGoBack READ canGoBack CONSTANT)
  Q_PROPERTY(bool wide READ wide NOTIFY changed)
  // Creating and revoking need the right to invite members.
  Q_PROPERTY(bool canInvite READ canInvite NOTIFY changed)
  // {id, title, link, canRevoke} per invitation, in list order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
 public:
  explicit InvitationsScreen(app::ScreenContext& context, QObject* parent = nullptr);

  QString state() const { return state_; }
  bool wide() const { return wide_; }
  bool canInvite() const { return can_invite_; }
  QVariantList rows() const;

  Q_INVOKABLE void setAvailableWidth(double width);
  Q_INVOKABLE void refresh();
  bool canGoBack() const { return context_.navigator.canPop(); }
  Q_INVOKABLE void back() { context_.navigator.pop(); }
  Q_INVOKABLE void createInvitation();
  // The row's tap: the link to copy, with its QR code.
  Q_INVOKABLE void openLink(int row);
  Q_INVOKABLE void revoke(int row);

 signals:
  void changed();

 private:
  void update();
  const api::Invitation* at(int row) const;

  app::ScreenContext context_;
  QString state_ = QStringLiteral("loading");
  bool wide_ = true;
  bool can_invite_ = false;
  std::vector<api::Invitation> invitations_;
  state::Subscription list_;
  state::Subscription permissions_;
};

class AddNewInvitationDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // "form", "running", "created" or "failed".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(bool showGuest READ showGuest NOTIFY changed)
  Q_PROPERTY(QString link READ link NOTIFY changed)
  Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
  Q_PROPERTY(QString copiedText READ copiedText NOTIFY changed)
 public:
  explicit AddNewInvitationDialog(app::ScreenContext& context, QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }

  QString view() const;
  QString title() const;
  QString failureText() const { return failure_; }
  QString name() const { return name_; }
  QString email() const { return email_; }
  QString emailError() const { return email_error_; }
  QVariantList chips() const { return roles_.chips(); }
  bool showGuest() const { return roles_.showGuest(); }
  QString link() const;
  bool canCopy() const { return invitation_ && invitation_->id && !invitation_->id->empty(); }
  QString copiedText() const { return note_.text(); }

  Q_INVOKABLE void setName(const QString& name);
  Q_INVOKABLE void setEmail(const QString& email);
  Q_INVOKABLE void pickRoles();
  Q_INVOKABLE void removeRole(int index);
  Q_INVOKABLE void create();
  Q_INVOKABLE void copyLink();
  Q_INVOKABLE void done();

 signals:
  void changed();

 private:
  app::ScreenContext context_;
  QPointer<app::DialogHandle> handle_;
  QString name_;
  QString email_;
  QString email_error_;
  RoleRow roles_;
  enum class Stage { form, running, created, failed } stage_ = Stage::form;
  std::optional<api::Invitation> invitation_;
  QString failure_;
  CopiedNote note_;
};

}  // namespace velmora::screens
