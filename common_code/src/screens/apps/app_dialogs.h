// The dialogs of one workspace app: add or edit it (name, command, icon
// address, tags) through the caller's save action, delete it, and show its
// command and icon address with copy buttons.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/task.h"

namespace velmora::screens {

struct AddEditAppOptions {
  // Pre-fills the fields; its id and host count go into the saved app.
  std::optional<api::App> app;
  bool isEdit = false;
  // The caller's save: true when the app was saved. False (or a failure)
  // keeps the form open with a message.
  std::function<state::Task<bool>(api::App)> onSave;
};

class AddEditAppShortcutDialog : public QObject {
  Q_OBJECT
  // "form", "busy" or "done".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString successMessage READ successMessage CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString helpText READ helpText CONSTANT)
  Q_PROPERTY(QString name READ name NOTIFY fieldsChanged)
  Q_PROPERTY(QString cmd READ cmd NOTIFY fieldsChanged)
  Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fieldsChanged)
  // What the preview icon shows: the address once typing has paused (and
  // only an http(s) one), the name as of the last time its field was left.
  Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY previewChanged)
  Q_PROPERTY(QString previewName READ previewName NOTIFY previewChanged)
  Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
  Q_PROPERTY(QString cmdError READ cmdError NOTIFY changed)
  // Under the command field while it shows no error: what an empty
  // command means.
  Q_PROPERTY(QString cmdHint READ cmdHint NOTIFY changed)
  // What this computer can tell of the command (AppCmdNote), "" for nothing.
  Q_PROPERTY(QString cmdNote READ cmdNote NOTIFY fieldsChanged)
  Q_PROPERTY(QString iconError READ iconError NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
 public:
  // How long typing in the icon field must pause before the preview loads.
  static constexpr int kPreviewDelayMs = 600;

  AddEditAppShortcutDialog(app::ScreenContext& context, AddEditAppOptions options);

  QString view() const;
  QString title() const;
  QString successMessage() const { return success_message_; }
  QString confirmLabel() const { return confirm_label_; }
  QString helpText() const {
    return QStringLiteral("Ensure the command points to the app's actual location on the computer.");
  }
  QString name() const { return name_; }
  QString cmd() const { return cmd_; }
  QString iconUrl() const { return icon_url_; }
  QString previewUrl() const { return preview_url_; }
  QString previewName() const { return preview_name_; }
  QString nameError() const { return name_error_; }
  QString cmdError() const { return cmd_error_; }
  QString cmdHint() const;
  QString cmdNote() const { return cmd_note_; }
  QString iconError() const { return icon_error_; }
  QString errorText() const { return error_text_; }
  QStringList tags() const;

  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }
  // The app the last save handed to the caller (tests, logs).
  const std::optional<api::App>& lastSaved() const { return last_saved_; }

  Q_INVOKABLE void setName(const QString& text);
  Q_INVOKABLE void setCmd(const QString& text);
  Q_INVOKABLE void setIconUrl(const QString& text);
  Q_INVOKABLE void nameFocusLost();
  Q_INVOKABLE void removeTag(int index);
  Q_INVOKABLE void addTags();
  Q_INVOKABLE void save();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void done();

 signals:
  void changed();
  void fieldsChanged();
  void previewChanged();

 private:
  bool shown() const { return handle_ && handle_->isOpen(); }
  void failWith(QString message);

  app::ScreenContext context_;
  AddEditAppOptions options_;
  QPointer<app::DialogHandle> handle_;
  QString title_ = QStringLiteral("Add new app");
  QString progress_title_ = QStringLiteral("Adding app...");
  QString success_title_ = QStringLiteral("App added");
  QString success_message_ = QStringLiteral("The app has been successfully added.");
  QString confirm_label_ = QStringLiteral("Add");
  QString name_, cmd_, icon_url_;
  QString preview_url_, preview_name_;
  QString name_error_, cmd_error_, icon_error_, error_text_;
  QString cmd_note_;
  std::vector<std::string> tags_;
  enum class Stage { form, busy, done } stage_ = Stage::form;
  std::optional<api::App> last_saved_;
  QTimer preview_timer_;
};

// Shows the dialog; `done` gets true after "Done", none otherwise.
QPointer<app::DialogHandle> ShowAddEditAppShortcutDialog(
    app::ScreenContext& context, AddEditAppOptions options,
    std::function<void(std::optional<bool>)> done = nullptr);

class DeleteAppDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
 public:
  DeleteAppDialog(app::ScreenContext& context, QString appId, QString appName);

  QString title() const { return QStringLiteral("Delete app?"); }
  QString content() const { return QStringLiteral("Are you sure you want to delete app %1?").arg(name_); }
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void cancel();
  // Starts the removal and closes at once with true; the snack bar follows.
  Q_INVOKABLE void deleteForever();

 private:
  app::ScreenContext context_;
  QString id_;
  QString name_;
  QPointer<app::DialogHandle> handle_;
};

// `done` gets true after "Delete forever", false otherwise.
void ShowDeleteAppDialog(app::ScreenContext& context, const std::string& appId,
                         const std::string& appName, std::function<void(bool)> done = nullptr);

class AppDetailsPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString iconUrl READ iconUrl CONSTANT)
  Q_PROPERTY(bool hasCmd READ hasCmd CONSTANT)
  Q_PROPERTY(bool hasIcon READ hasIcon CONSTANT)
  Q_PROPERTY(QString cmdText READ cmdText CONSTANT)
  Q_PROPERTY(QString iconText READ iconText CONSTANT)
 public:
  explicit AppDetailsPopup(api::App app) : app_(std::move(app)) {}

  QString name() const { return QString::fromStdString(app_.name); }
  QString iconUrl() const { return QString::fromStdString(app_.iconUrl.value_or("")); }
  bool hasCmd() const { return !app_.cmd.value_or("").empty(); }
  bool hasIcon() const { return !app_.iconUrl.value_or("").empty(); }
  QString cmdText() const;
  QString iconText() const;
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void copyCmd();
  Q_INVOKABLE void copyIcon();
  Q_INVOKABLE void close();

 private:
  void copy(const std::string& text, const QString& snack);

  api::App app_;
  QPointer<app::DialogHandle> handle_;
};

void ShowAppDetailsPopup(app::AppNavigator& navigator, const api::App& app);

}  // namespace velmora::screens
