// Inviting people: the new-member dialog (e-mail, roles, then the join link
// as text, copy button and QR code), the role picker, the role explanation,
// and the role row both invitation dialogs share. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"

namespace velmora::screens {

// The chosen roles of a form: chips, the picker, removal.
class RoleRow {
 public:
  const std::vector<api::MemberRole>& roles() const { return roles_; }
  // {label} per chosen role, in order.
  QVariantList chips() const;
  bool showGuest() const { return roles_.empty(); }
  void remove(int index);
  // Opens the picker with the chosen roles; when it closes the roles are
  // exactly what it returned (none after "Cancel"). `changed` runs then,
  // unless `alive` has gone.
  void pick(app::AppNavigator& navigator, QPointer<QObject> alive, std::function<void()> changed);

 private:
  std::vector<api::MemberRole> roles_;
};

// The link, its copy button and the "Link copied to clipboard" note shown
// for 4 seconds inside the dialog.
class CopiedNote : public QObject {
  Q_OBJECT
 public:
  explicit CopiedNote(QObject* parent = nullptr);
  QString text() const { return text_; }
  // Puts `link` on the system clipboard and shows the note.
  void copy(const QString& link);
 signals:
  void changed();

 private:
  QString text_;
  QTimer timer_;
};

class AddNewMemberDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // "form", "running", "sent" or "notSent".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(bool showGuest READ showGuest NOTIFY changed)
  Q_PROPERTY(QString link READ link NOTIFY changed)
  Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
  Q_PROPERTY(QString copiedText READ copiedText NOTIFY changed)
 public:
  AddNewMemberDialog(app::ScreenContext& context, QString doneLabel, QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }

  QString view() const;
  QString title() const;
  QString doneLabel() const { return done_label_; }
  QString email() const { return email_; }
  QString emailError() const { return email_error_; }
  QVariantList chips() const { return roles_.chips(); }
  bool showGuest() const { return roles_.showGuest(); }
  QString link() const;
  // The link is the invitation's, as the member's page shows it too: the
  // returned member's invitation id, not the member's own id.
  bool canCopy() const { return member_.has_value() && !member_->invitationGuid.value_or("").empty(); }
  QString copiedText() const { return note_.text(); }

  Q_INVOKABLE void setEmail(const QString& email);
  Q_INVOKABLE void pickRoles();
  Q_INVOKABLE void removeRole(int index);
  Q_INVOKABLE void invite();
  Q_INVOKABLE void copyLink();
  // The closing button: the returned member, or nothing.
  Q_INVOKABLE void finish();

 signals:
  void changed();

 private:
  app::ScreenContext context_;
  QPointer<app::DialogHandle> handle_;
  QString done_label_;
  QString email_;
  QString email_error_;
  RoleRow roles_;
  enum class Stage { form, running, sent, notSent } stage_ = Stage::form;
  std::optional<api::Member> member_;
  CopiedNote note_;
};

class RoleSelectPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // {role, label, checked} per offered role.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
 public:
  RoleSelectPopup(app::ScreenContext& context, std::vector<api::MemberRole> selected,
                  QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }
  QVariantList rows() const;
  const std::vector<api::MemberRole>& working() const { return working_; }

  Q_INVOKABLE void toggle(int row);
  Q_INVOKABLE void info(int row);
  Q_INVOKABLE void cancel();
  // Closes with the working list's role names.
  Q_INVOKABLE void ok();

 signals:
  void changed();

 private:
  app::ScreenContext context_;
  QPointer<app::DialogHandle> handle_;
  std::vector<api::MemberRole> working_;
};

class InfoPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QStringList lines READ lines CONSTANT)
 public:
  // `role`: a role's wire value, or empty for none.
  InfoPopup(QString role, bool isOwner, QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }
  QString title() const { return title_; }
  QStringList lines() const { return lines_; }

  Q_INVOKABLE void gotIt();

 private:
  QPointer<app::DialogHandle> handle_;
  QString title_;
  QStringList lines_;
};

}  // namespace velmora::screens
