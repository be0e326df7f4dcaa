// Creating, renaming and deleting workspaces: the page shown while the user
// has no workspace, the add/edit dialog and the delete dialog. Each object
// exposes what its view shows; requests go through the workspace
// notifiers and go on when the view closes. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"

namespace velmora::screens {

class CreateWorkspaceScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
 public:
  explicit CreateWorkspaceScreen(app::ScreenContext& context, QObject* parent = nullptr);

  bool running() const { return running_; }
  QString name() const { return name_; }
  QString nameError() const { return name_error_; }
  QString errorText() const { return error_text_; }

  Q_INVOKABLE void setName(const QString& name);
  // "Create workspace": creates it and makes it current.
  Q_INVOKABLE void create();
  // Fetches the user's workspaces again.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void logout();

 signals:
  void changed();

 private:
  app::ScreenContext context_;
  QString name_;
  QString name_error_;
  QString error_text_;
  bool running_ = false;
  int run_ = 0;
};

struct WorkspaceDialogOptions {
  QString defaultName;
  bool isEdit = false;
  std::optional<QString> workspaceId;
  std::optional<QString> name;
  std::optional<QString> iconUrl;
};

class AddEditWorkspaceDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // "form", "running" or "finished".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY changed)
  // What the preview icon shows (follows the rebuilds of the form).
  Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
  Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
  Q_PROPERTY(QString iconUrlError READ iconUrlError NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
 public:
  AddEditWorkspaceDialog(app::ScreenContext& context, WorkspaceDialogOptions options,
                         QObject* parent = nullptr);
  // From a dialog's parameters: defaultName, isEdit ("1"), workspaceId,
  // name, iconUrl.
  static WorkspaceDialogOptions OptionsFrom(const app::RouteParams& params);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }

  QString view() const;
  QString title() const;
  QString name() const { return name_; }
  QString iconUrl() const { return icon_url_; }
  QString previewName() const { return preview_name_; }
  QString nameError() const { return name_error_; }
  QString iconUrlError() const { return icon_url_error_; }
  QString errorText() const { return error_; }

  Q_INVOKABLE void setName(const QString& name);
  Q_INVOKABLE void setIconUrl(const QString& url);
  Q_INVOKABLE void nameFocusLost();
  // "Next" and Enter in either field.
  Q_INVOKABLE void next();
  // The finished state's "Done".
  Q_INVOKABLE void done();

 signals:
  void changed();

 private:
  bool shown() const { return handle_ && handle_->isOpen(); }
  bool validate();
  void addWorkspace();
  void updateWorkspace();
  void fail(const std::string& message);

  app::ScreenContext context_;
  WorkspaceDialogOptions options_;
  QPointer<app::DialogHandle> handle_;
  QString name_;
  QString icon_url_;
  QString preview_name_;
  QString name_error_;
  QString icon_url_error_;
  QString error_;
  enum class Stage { form, running, finished } stage_ = Stage::form;
};

class DeleteWorkspaceDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // "confirm", "running", "deleted", "notDeleted" or "failed".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(bool confirmed READ confirmed NOTIFY changed)
  // Set by a "Confirm" that the field's text did not allow, until the text
  // changes: the field then shows in red what it expects.
  Q_PROPERTY(bool refused READ refused NOTIFY changed)
 public:
  DeleteWorkspaceDialog(app::ScreenContext& context, QString workspaceId, QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }

  QString phase() const;
  QString title() const;
  QString content() const;
  bool confirmed() const { return confirmed_; }
  bool refused() const { return refused_; }

  // Every change of the confirmation field.
  Q_INVOKABLE void setConfirmText(const QString& text);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void cancel();
  // "Close" of the finished states.
  Q_INVOKABLE void closeDialog();

 signals:
  void changed();
  // "Confirm" without the word: the view puts the focus back into the
  // field, so that typing goes on there.
  void confirmRefused();

 private:
  void finish(int phase, QString error = {});

  app::ScreenContext context_;
  QString workspace_id_;
  QPointer<app::DialogHandle> handle_;
  bool confirmed_ = false;
  bool refused_ = false;
  enum Phase { kConfirm, kRunning, kDeleted, kNotDeleted, kFailed };
  int phase_ = kConfirm;
  QString error_;
};

}  // namespace velmora::screens
