/*
 * Runs three dialogs for one app: the add or edit form, the delete question and the details popup.
 * Each Show function builds the dialog object, passes it to the navigator and then stores the
 * returned handle in it, through which the dialog later closes itself. In the form, save() checks
 * the fields, calls the caller's onSave and moves from form to busy; the task's result leads on to
 * done, or through failWith() back to form. Results can arrive after a dialog has gone, so the
 * callbacks hold a QPointer to it or their own copies.
 */
#include "common_code/src/screens/apps/app_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>

#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/tags.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

using state::Task;

// A given app and isEdit work independently: an app without isEdit fills the fields but keeps the
// "Add" wording.
AddEditAppShortcutDialog::AddEditAppShortcutDialog(app::ScreenContext& context,
                                                   AddEditAppOptions options)
    : context_(context), options_(std::move(options)) {
  if (options_.app) {
    const api::App& app = *options_.app;
    tags_ = app.tags.value_or(std::vector<std::string>{});
    name_ = QString::fromStdString(app.name);
    cmd_ = QString::fromStdString(app.cmd.value_or(""));
    // The fields are filled here without the setters, so the note has to be worked out here too,
    // or it would be missing until the first edit.
    cmd_note_ = AppCmdNote(cmd_);
    icon_url_ = QString::fromStdString(app.iconUrl.value_or(""));
  }
  if (options_.isEdit) {
    title_ = QStringLiteral("Edit app");
    progress_title_ = QStringLiteral("Updating app...");
    success_title_ = QStringLiteral("App updated");
    success_message_ = QStringLiteral("The app data has been successfully updated");
    confirm_label_ = QStringLiteral("Apply");
  }
  preview_url_ = PreviewAppIconUrl(icon_url_);
  preview_name_ = name_.trimmed();
  // Each start() in setIconUrl() begins the wait anew: with keys at 0, 200 and 400 ms the timer
  // fires once, at about 1000 ms.
  preview_timer_.setSingleShot(true);
  preview_timer_.setInterval(kPreviewDelayMs);
  connect(&preview_timer_, &QTimer::timeout, this, [this] {
    const QString next = PreviewAppIconUrl(icon_url_);
    // Going from one unusable address to another leaves both previews empty, so nothing is
    // announced.
    if (next == preview_url_) return;
    preview_url_ = next;
    emit previewChanged();
  });
}

QString AddEditAppShortcutDialog::view() const {
  switch (stage_) {
    case Stage::busy: return QStringLiteral("busy");
    case Stage::done: return QStringLiteral("done");
    default: return QStringLiteral("form");
  }
}

QString AddEditAppShortcutDialog::title() const {
  switch (stage_) {
    case Stage::busy: return progress_title_;
    case Stage::done: return success_title_;
    default: return title_;
  }
}

QString AddEditAppShortcutDialog::cmdHint() const { return cmd_error_.isEmpty() ? AppCmdHint() : QString(); }

QStringList AddEditAppShortcutDialog::tags() const {
  QStringList out;
  for (const auto& tag : tags_) out.push_back(QString::fromStdString(tag));
  return out;
}

void AddEditAppShortcutDialog::setName(const QString& text) {
  if (text == name_) return;
  name_ = text;
  // A shown error goes once the name passes again.
  if (!name_error_.isEmpty()) {
    name_error_ = ValidateAppName(name_);
    emit changed();
  }
  emit fieldsChanged();
}

// The note is renewed before fieldsChanged because that signal also announces cmdNote. A shown
// command error stays until the next save().
void AddEditAppShortcutDialog::setCmd(const QString& text) {
  if (text == cmd_) return;
  cmd_ = text;
  cmd_note_ = AppCmdNote(cmd_);
  emit fieldsChanged();
}

void AddEditAppShortcutDialog::setIconUrl(const QString& text) {
  if (text == icon_url_) return;
  icon_url_ = text;
  emit fieldsChanged();
  // The preview follows once typing pauses, so no address is fetched per key.
  preview_timer_.start();
}

// An emptied name keeps the last preview name, and a change in outer blanks alone is no change.
void AddEditAppShortcutDialog::nameFocusLost() {
  const QString trimmed = name_.trimmed();
  if (trimmed.isEmpty() || trimmed == preview_name_) return;
  preview_name_ = trimmed;
  emit previewChanged();
}

// Tags are fixed once saving has begun, as the app handed to onSave already carries its copy. With
// three tags, only indexes 0 to 2 are accepted.
void AddEditAppShortcutDialog::removeTag(int index) {
  if (stage_ != Stage::form || index < 0 || index >= static_cast<int>(tags_.size())) return;
  tags_.erase(tags_.begin() + index);
  emit changed();
}

void AddEditAppShortcutDialog::addTags() {
  QPointer<AddEditAppShortcutDialog> self(this);
  Task<providers::TagList> all;
  try {
    all = context_.container.readFuture(providers::allAppTagsProvider);
  } catch (const std::exception& e) {
    state::namedLogger("AddEditAppShortcutDialog")->info("Tags not read: {}", e.what());
    return;
  }
  // The tag list can arrive after the form was closed or destroyed; then no picker opens.
  all.then([self](const Task<providers::TagList>& t) {
    if (!self || !self->shown()) return;
    providers::TagList allTags;
    // A failed load still opens the picker, with an empty list of known tags.
    if (!t.failed()) allTags = t.get();
    widgets::ShowTagSelectPopup(self->context_.navigator, allTags, self->tags_,
                                [self](std::optional<std::vector<std::string>> picked) {
                                  // A dismissed picker keeps the tags.
                                  if (!self || !picked) return;
                                  // The pick replaces the whole list instead of adding to it; the
                                  // picker was given the current tags to start from.
                                  self->tags_ = *picked;
                                  emit self->changed();
                                });
  });
}

void AddEditAppShortcutDialog::save() {
  if (stage_ != Stage::form) return;
  name_error_ = ValidateAppName(name_);
  cmd_error_ = ValidateAppCmd(cmd_);
  icon_error_ = ValidateAppIconUrl(icon_url_);
  if (!name_error_.isEmpty() || !cmd_error_.isEmpty() || !icon_error_.isEmpty()) {
    emit changed();
    return;
  }
  error_text_.clear();
  // Built afresh: from the given app only the id and host count are carried over, and the rest
  // comes from the form.
  api::App app;
  if (options_.app) {
    app.id = options_.app->id;
    app.hostCount = options_.app->hostCount;
  }
  app.name = name_.trimmed().toStdString();
  app.cmd = cmd_.trimmed().toStdString();
  app.iconUrl = icon_url_.trimmed().toStdString();
  app.tags = tags_;
  // Recorded before onSave runs, so it also holds an app whose save then fails.
  last_saved_ = app;
  if (!options_.onSave) {
    failWith(QStringLiteral("Nothing to save to."));
    return;
  }
  // onSave can throw before it returns a task; that ends in the form with a message, just as a
  // failed task does.
  Task<bool> saving;
  try {
    saving = options_.onSave(app);
  } catch (const std::exception& e) {
    failWith(QString::fromStdString(e.what()));
    return;
  }
  // Busy is set before the callback is attached, so a result delivered at once could not be
  // overwritten by it.
  stage_ = Stage::busy;
  emit changed();
  QPointer<AddEditAppShortcutDialog> self(this);
  saving.then([self](const Task<bool>& t) {
    if (!self) return;
    if (t.failed()) {
      self->failWith(QString::fromStdString(state::describeError(t.error())));
      return;
    }
    // Only a true result is a save: false means nothing was stored.
    if (!t.get()) {
      self->failWith(self->options_.isEdit ? QStringLiteral("Could not update.")
                                           : QStringLiteral("Could not add app."));
      return;
    }
    self->stage_ = Stage::done;
    // Saved: the dialog ends with true however it is closed (Escape, a
    // click outside), so that its opener ends its own flow too.
    if (self->handle_) self->handle_->setDismissResult(true);
    emit self->changed();
  });
}

// Cuts out the first "Exception: " (11 characters) wherever it stands and keeps the text around
// it: "Save: Exception: no access" becomes "Save: no access".
void AddEditAppShortcutDialog::failWith(QString message) {
  const int at = message.indexOf(QStringLiteral("Exception: "));
  if (at >= 0) message.remove(at, 11);
  stage_ = Stage::form;
  error_text_ = message;
  emit changed();
}

// Does nothing while busy, so the button cannot leave a running save.
void AddEditAppShortcutDialog::cancel() {
  if (stage_ == Stage::form && handle_) handle_->dismiss();
}

void AddEditAppShortcutDialog::done() {
  if (stage_ == Stage::done && shown()) handle_->close(true);
}

QPointer<app::DialogHandle> ShowAddEditAppShortcutDialog(app::ScreenContext& context,
                                                         AddEditAppOptions options,
                                                         std::function<void(std::optional<bool>)> done) {
  auto* dialog = new AddEditAppShortcutDialog(context, std::move(options));
  auto handle = context.navigator.showDialog(
      QStringLiteral("AddEditAppShortcutDialog"), app::AppView("AddEditAppShortcutDialog.qml"), dialog,
      true, [done](std::optional<QVariant> result) {
        if (!done) return;
        // Only a true result is passed on; false and a plain dismissal both become none.
        if (result && result->toBool()) return done(true);
        done(std::nullopt);
      });
  // Without a handle the dialog is not up and cannot report, so the caller is answered here.
  if (!handle) {
    if (done) done(std::nullopt);
    return handle;
  }
  dialog->setHandle(handle);
  return handle;
}

DeleteAppDialog::DeleteAppDialog(app::ScreenContext& context, QString appId, QString appName)
    : context_(context), id_(std::move(appId)), name_(std::move(appName)) {}

void DeleteAppDialog::cancel() {
  if (handle_) handle_->dismiss();
}

void DeleteAppDialog::deleteForever() {
  // Once the dialog has closed, a second press starts no second removal.
  if (!handle_ || !handle_->isOpen()) return;
  // Copied because the dialog closes below without waiting for the removal, whose callback still
  // needs the name.
  const QString name = name_;
  try {
    Task<bool> removal =
        context_.container.readNotifier(providers::appListProvider).removeResource(id_.toStdString());
    removal.then([name](const Task<bool>& t) {
      // A removal that threw shows nothing; its failure is in the log.
      if (t.failed()) {
        state::namedLogger("DeleteAppDialog")->info("Deleting failed: {}", state::describeError(t.error()));
        return;
      }
      widgets::SnackBarMessenger::instance().show(t.get() ? QStringLiteral("%1 deleted").arg(name)
                                                          : QStringLiteral("%1 deletion failed").arg(name));
    });
  } catch (const std::exception& e) {
    state::namedLogger("DeleteAppDialog")->info("Deleting failed: {}", e.what());
  }
  // Also reached when the removal could not be started: true means the user chose to delete, not
  // that the app is gone.
  handle_->close(true);
}

void ShowDeleteAppDialog(app::ScreenContext& context, const std::string& appId,
                         const std::string& appName, std::function<void(bool)> done) {
  auto* dialog =
      new DeleteAppDialog(context, QString::fromStdString(appId), QString::fromStdString(appName));
  auto handle = context.navigator.showDialog(
      QStringLiteral("DeleteAppDialog"), app::AppView("DeleteAppDialog.qml"), dialog, true,
      [done](std::optional<QVariant> result) {
        if (done) done(result && result->toBool());
      });
  if (handle) {
    dialog->setHandle(handle);
  } else if (done) {
    // A dialog that could not be shown counts as not deleted.
    done(false);
  }
}

// hasCmd() is false for a missing and an empty command alike, so the optional is read only when it
// holds text.
QString AppDetailsPopup::cmdText() const {
  return QStringLiteral("Cmd: ") +
         (hasCmd() ? QString::fromStdString(*app_.cmd) : QStringLiteral("no cmd provided"));
}

QString AppDetailsPopup::iconText() const {
  return QStringLiteral("App icon: ") +
         (hasIcon() ? QString::fromStdString(*app_.iconUrl) : QStringLiteral("no url provided"));
}

void AppDetailsPopup::copyCmd() {
  if (hasCmd()) copy(*app_.cmd, QStringLiteral("Cmd copied to clipboard"));
}

void AppDetailsPopup::copyIcon() {
  if (hasIcon()) copy(*app_.iconUrl, QStringLiteral("Icon link copied to clipboard"));
}

// setText() reports no result, so the text is read back and compared before success is announced.
void AppDetailsPopup::copy(const std::string& text, const QString& snack) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const QString value = QString::fromStdString(text);
  clipboard->setText(value);
  // The snack bar only once the clipboard holds it, and while shown.
  if (clipboard->text() != value || !handle_ || !handle_->isOpen()) return;
  widgets::SnackBarMessenger::instance().show(snack);
}

void AppDetailsPopup::close() {
  if (handle_) handle_->close(QVariant());
}

// The popup keeps its own copy of the app, so later changes to the caller's do not reach it. No
// result callback is passed, as closing it decides nothing.
void ShowAppDetailsPopup(app::AppNavigator& navigator, const api::App& app) {
  auto* popup = new AppDetailsPopup(app);
  auto handle = navigator.showDialog(QStringLiteral("AppDetailsPopup"), app::AppView("AppDetailsPopup.qml"),
                                     popup, true, nullptr);
  if (handle) popup->setHandle(handle);
}

}  // namespace velmora::screens
