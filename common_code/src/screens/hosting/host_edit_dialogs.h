// The dialogs that change the workspace's computers: add or edit one (name,
// MultiSession, tags, and on adding, hosting as it at once), and delete one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/task.h"

namespace velmora::screens {

// The longest computer name the form takes.
inline constexpr int kHostNameMaxLength = 64;

struct AddEditHostOptions {
  bool isEdit = false;
  std::optional<api::Host> host;
  bool isFlowStep = false;
  // The "Enable streaming" option in add mode.
  bool offerStreaming = true;
};

class AddEditHostDialog : public QObject {
  Q_OBJECT
  // "form", "busy" or "done".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(bool showDone READ showDone NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool multiSession READ multiSession NOTIFY changed)
  Q_PROPERTY(QStringList tags READ tags NOTIFY changed)
  Q_PROPERTY(bool showEnableStreaming READ showEnableStreaming CONSTANT)
  Q_PROPERTY(bool enableStreaming READ enableStreaming NOTIFY changed)
  Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)
  // Said beside "Enable streaming" while this computer hosts as another
  // computer; empty otherwise.
  Q_PROPERTY(QString streamingNote READ streamingNote CONSTANT)
 public:
  AddEditHostDialog(app::ScreenContext& context, AddEditHostOptions options,
                    std::shared_ptr<std::optional<api::Host>> result);

  QString view() const;
  QString title() const;
  QString content() const;
  bool showDone() const { return view() == QStringLiteral("done") && !options_.isFlowStep; }
  QString buttonLabel() const { return button_label_; }
  QString name() const { return name_; }
  QString nameError() const { return name_error_; }
  QString errorText() const { return error_text_; }
  bool multiSession() const { return multi_session_; }
  QStringList tags() const;
  bool showEnableStreaming() const { return !options_.isEdit && options_.offerStreaming; }
  bool enableStreaming() const { return enable_streaming_; }
  int maxNameLength() const { return kHostNameMaxLength; }
  QString streamingNote() const { return streaming_note_; }

  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  // The user's typing.
  Q_INVOKABLE void setName(const QString& name);
  Q_INVOKABLE void setMultiSession(bool on);
  Q_INVOKABLE void setEnableStreaming(bool on);
  Q_INVOKABLE void removeTag(int index);
  Q_INVOKABLE void addTags();
  // The form's button and Enter in the name field.
  Q_INVOKABLE void save();
  // The completed view's "Done".
  Q_INVOKABLE void done();
  // The form's "Cancel": closes without a result.
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  void nameChanged();
  // The name was refused (by the form or the backend): the view puts the
  // focus back into its field, so that typing goes on there.
  void nameRefused();

 private:
  bool shown() const { return handle_ && handle_->isOpen(); }
  bool NameTaken(const std::string& name) const;
  state::Task<std::optional<api::Host>> saveOperation();
  void finishWith(std::optional<api::Host> host);
  void failWith(const std::string& message);

  app::ScreenContext context_;
  AddEditHostOptions options_;
  std::shared_ptr<std::optional<api::Host>> result_;
  QPointer<app::DialogHandle> handle_;
  QString title_ = QStringLiteral("Setup computer");
  QString success_text_ = QStringLiteral("Computer added to workspace");
  QString busy_text_ = QStringLiteral("Adding computer...");
  QString button_label_;
  QString name_;
  bool user_typed_ = false;
  QString name_error_;
  QString error_text_;
  bool multi_session_ = false;
  bool enable_streaming_ = true;
  std::vector<std::string> tags_;
  enum class Stage { form, busy, done } stage_ = Stage::form;
  std::optional<api::Host> saved_;
  QString streaming_note_;
};

// Shows the dialog; `done` gets the saved computer, or none.
void ShowAddEditHostDialog(app::ScreenContext& context, AddEditHostOptions options,
                           std::function<void(std::optional<api::Host>)> done);

class DeleteHostDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
 public:
  DeleteHostDialog(app::ScreenContext& context, QString hostId, QString hostName);

  QString title() const { return QStringLiteral("Delete this computer?"); }
  QString content() const {
    return QStringLiteral("Are you sure you want to delete computer %1 from this workspace?").arg(name_);
  }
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

// `done` gets true after "Delete forever", none otherwise.
void ShowDeleteHostDialog(app::ScreenContext& context, const std::string& hostId,
                          const std::string& hostName, std::function<void(bool)> done = nullptr);

}  // namespace velmora::screens
