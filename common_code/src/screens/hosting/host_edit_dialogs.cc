/*
 * Runs the forms that add, edit and delete workspace computers. AddEditHostDialog moves from form
 * to busy to done, and back to form on failure; save() builds one task from AddOrEdit, with
 * ThenHost chained on when streaming is wanted, and its outcome goes to finishWith or failWith.
 * The result travels in a shared optional that the dialog fills before closing and the closing
 * callback reads. DeleteHostDialog instead closes at once and lets its removal report through the
 * snack bar. The Show functions must call setHandle, since without a handle the dialogs count as
 * not shown.
 */
#include "common_code/src/screens/hosting/host_edit_dialogs.h"

#include <algorithm>

#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/tags.h"
#include "common_code/src/screens/hosting/device_name.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

using state::Task;

Task<std::optional<api::Host>> AddOrEdit(state::ProviderContainer& container, bool edit,
                                         api::Host original, api::Host edited) {
  auto& notifier = container.readNotifier(providers::hostListProvider);
  if (!edit) {
    Task<std::optional<api::Host>> add = notifier.addResource(edited);
    co_return co_await add;
  }
  // Applying an unchanged form succeeds without calling the notifier.
  if (edited == original) co_return original;
  Task<bool> change = notifier.editResource(edited);
  // An edit that was not accepted is a failure: the form stays open.
  if (!co_await change) throw std::runtime_error("Something went wrong");
  co_return edited;
}

// Asks the start-up question while `dialog` is shown (false otherwise or
// when dismissed), then registers this computer as `host`.
Task<std::optional<api::Host>> ThenHost(state::ProviderContainer& container,
                                        app::AppNavigator& navigator, QPointer<QObject> dialog,
                                        std::function<bool()> shown,
                                        Task<std::optional<api::Host>> saved) {
  // The computer has to be saved before this one can register as it. When the save yields none,
  // there is nothing to host as, so no question is asked and none is passed on.
  std::optional<api::Host> host = co_await saved;
  if (!host) co_return std::nullopt;
  bool autoStart = false;
  // Checked after the wait, because the dialog may have been closed during the save. In that case
  // the question is skipped and autoStart stays false, but the registration below still goes
  // ahead.
  if (dialog && shown()) {
    state::Completer<bool> answer;
    // A dismissed question completes the answer too, with false. Otherwise the coroutine would
    // wait for ever and the dialog would stay busy.
    ShowRestartHostingDialog(navigator, [answer](std::optional<bool> a) { answer.Complete(a.value_or(false)); });
    Task<bool> asked = answer.task();
    autoStart = co_await asked;
  }
  Task<void> registering =
      container.readNotifier(providers::registeredHostProvider).registerHost(*host, autoStart);
  co_await registering;
  co_return host;
}

}  // namespace

AddEditHostDialog::AddEditHostDialog(app::ScreenContext& context, AddEditHostOptions options,
                                     std::shared_ptr<std::optional<api::Host>> result)
    : context_(context), options_(std::move(options)), result_(std::move(result)) {
  // The member defaults hold the wording for adding, so only editing has to replace it.
  if (options_.isEdit) {
    enable_streaming_ = false;
    title_ = QStringLiteral("Edit computer");
    success_text_ = QStringLiteral("Computer updated");
    busy_text_ = QStringLiteral("Updating computer...");
  }
  if (!options_.host || !options_.host->name) {
    LoadDeviceName(this, [this](const std::string& name) {
      // What the user typed meanwhile wins over the late name; a name that
      // a computer of the workspace already has would only be refused.
      if (user_typed_ || NameTaken(name)) return;
      name_ = QString::fromStdString(name).left(kHostNameMaxLength);
      emit nameChanged();
    });
  } else {
    name_ = QString::fromStdString(*options_.host->name);
  }
  // Adding with "Enable streaming" makes this computer host as the new
  // computer: say so when it hosts as another one now.
  if (showEnableStreaming()) {
    // Read once, here: the note is a CONSTANT property, so a change of hosting while the dialog is
    // open does not alter it.
    const auto registered = context_.container.read(providers::registeredHostProvider);
    if (const auto* value = registered.valueOrNull(); value && *value && (*value)->host.name) {
      streaming_note_ = QStringLiteral("This computer now hosts as %1. With streaming enabled, it will host as the new computer instead.")
                            .arg(QString::fromStdString(*(*value)->host.name));
    } else if (const auto elsewhere = context_.container.read(providers::hostingElsewhereProvider)) {
      // Hosting set up from another workspace moves here just the same.
      streaming_note_ = QString::fromStdString(providers::HostingElsewhereText(*elsewhere, /*now=*/true)) +
                        QStringLiteral(". With streaming enabled, it will host as the new computer instead.");
    }
  }
  // A given host fills the form in add mode as well, so a new computer can start with preset tags
  // and MultiSession.
  if (options_.host) {
    if (options_.host->tags) tags_ = *options_.host->tags;
    if (options_.host->multiSession) multi_session_ = *options_.host->multiSession;
  }
  // The flow step is tested first, so an edit inside a flow also says "Next".
  button_label_ = options_.isFlowStep ? QStringLiteral("Next")
                  : options_.isEdit   ? QStringLiteral("Apply")
                                      : QStringLiteral("Add");
}

QString AddEditHostDialog::view() const {
  switch (stage_) {
    case Stage::busy: return QStringLiteral("busy");
    case Stage::done: return QStringLiteral("done");
    default: return QStringLiteral("form");
  }
}

QString AddEditHostDialog::title() const {
  switch (stage_) {
    case Stage::busy: return busy_text_;
    case Stage::done: return options_.isFlowStep ? QString() : success_text_;
    default: return title_;
  }
}

QString AddEditHostDialog::content() const {
  if (stage_ != Stage::done) return {};
  return options_.isFlowStep ? QStringLiteral("Please wait...") : success_text_;
}

QStringList AddEditHostDialog::tags() const {
  QStringList out;
  for (const auto& tag : tags_) out.push_back(QString::fromStdString(tag));
  return out;
}

bool AddEditHostDialog::NameTaken(const std::string& name) const {
  const auto hosts = context_.container.read(providers::hostListProvider);
  const auto* list = hosts.valueOrNull();
  // The comparison is exact, including case, and a computer without a name matches nothing. While
  // the list has no value the answer is false, so the device name is then suggested unchecked.
  return list && std::any_of(list->begin(), list->end(), [&](const api::Host& h) { return h.name == name; });
}

void AddEditHostDialog::cancel() {
  // Does nothing while a save is under way. Dismissing leaves the shared result empty, so the
  // caller gets none.
  if (stage_ == Stage::form && shown()) handle_->dismiss();
}

void AddEditHostDialog::setName(const QString& name) {
  // Set before the comparison, so that typing which ends in the same text still keeps the late
  // device name out.
  user_typed_ = true;
  if (name == name_) return;
  // With 64 characters already there, a 65th is cut and name_ stays the same. nameChanged() is
  // still emitted below, so the view is told to read the shorter text again.
  name_ = name.left(kHostNameMaxLength);
  // A shown error goes once the name passes again.
  if (!name_error_.isEmpty() && !name_.trimmed().isEmpty()) {
    name_error_.clear();
    emit changed();
  }
  emit nameChanged();
}

void AddEditHostDialog::setMultiSession(bool on) {
  multi_session_ = on;
  emit changed();
}

void AddEditHostDialog::setEnableStreaming(bool on) {
  enable_streaming_ = on;
  emit changed();
}

void AddEditHostDialog::removeTag(int index) {
  if (index < 0 || index >= static_cast<int>(tags_.size())) return;
  tags_.erase(tags_.begin() + index);
  emit changed();
}

void AddEditHostDialog::addTags() {
  QPointer<AddEditHostDialog> self(this);
  Task<providers::TagList> all = context_.container.readFuture(providers::allHostTagsProvider);
  all.then([self](const Task<providers::TagList>& t) {
    if (!self || !self->shown()) return;
    providers::TagList allTags;
    // If the tags cannot be loaded the picker still opens, with an empty list and the tags already
    // chosen.
    if (!t.failed()) allTags = t.get();
    widgets::ShowTagSelectPopup(
        self->context_.navigator, allTags, self->tags_,
        [self](std::optional<std::vector<std::string>> picked) {
          // A dismissed picker changes nothing.
          if (!self || !picked) return;
          // The picker starts from the current tags, so its answer replaces the whole list instead
          // of being added to it.
          self->tags_ = *picked;
          emit self->changed();
        });
  });
}

void AddEditHostDialog::save() {
  // Enter and the button both lead here; this keeps a second press from saving the computer twice.
  if (stage_ != Stage::form) return;
  if (name_.trimmed().isEmpty()) {
    name_error_ = QStringLiteral("Name cannot be empty");
    emit changed();
    emit nameRefused();
    return;
  }
  name_error_.clear();
  error_text_.clear();
  const bool edit = options_.isEdit && options_.host;
  api::Host original = options_.host.value_or(api::Host{});
  // An edit starts from the original, so fields the form does not show keep their values. An add
  // starts from an empty computer and takes the three form fields alone, even when a host was
  // given to fill the form.
  api::Host edited = edit ? original : api::Host{};
  edited.name = name_.toStdString();
  edited.multiSession = multi_session_;
  edited.tags = tags_;
  Task<std::optional<api::Host>> operation;
  try {
    operation = AddOrEdit(context_.container, edit, original, edited);
    if (showEnableStreaming() && enable_streaming_) {
      QPointer<AddEditHostDialog> self(this);
      // The first task becomes the input of the second, so the form stays busy until the
      // registration has finished too, and a failure in either reopens it.
      operation = ThenHost(context_.container, context_.navigator, QPointer<QObject>(self.data()),
                           [self] { return self && self->shown(); }, operation);
    }
  } catch (const std::exception& e) {
    failWith(e.what());
    return;
  }
  // Set before the callback is attached: finishWith and failWith set the stage themselves, and a
  // later assignment here could overwrite theirs.
  stage_ = Stage::busy;
  emit changed();
  QPointer<AddEditHostDialog> self(this);
  operation.then([self](const Task<std::optional<api::Host>>& t) {
    if (!self) return;
    if (t.failed()) {
      self->failWith(state::describeError(t.error()));
      return;
    }
    self->finishWith(t.get());
  });
}

void AddEditHostDialog::failWith(const std::string& message) {
  QString text = QString::fromStdString(message);
  const int at = text.indexOf(QStringLiteral("Exception: "));
  // 11 is the length of "Exception: " with its space, so "Exception: Name in use" is shown as
  // "Name in use". Text without that prefix is shown as it is.
  if (at >= 0) text.remove(at, 11);
  stage_ = Stage::form;
  error_text_ = text;
  emit changed();
  emit nameRefused();
}

void AddEditHostDialog::finishWith(std::optional<api::Host> host) {
  saved_ = std::move(host);
  stage_ = Stage::done;
  emit changed();
  if (shown()) {
    *result_ = saved_;
    // The result has to be stored before closing, because the callback given to showDialog reads
    // it from there and not from the value passed to close().
    handle_->close(true);
  }
}

void AddEditHostDialog::done() {
  if (stage_ != Stage::done || !shown()) return;
  *result_ = saved_;
  handle_->close(true);
}

void ShowAddEditHostDialog(app::ScreenContext& context, AddEditHostOptions options,
                           std::function<void(std::optional<api::Host>)> done) {
  // Shared by the dialog and the closing callback, so the callback can read it whatever has become
  // of the dialog. It starts empty and stays so when the dialog is dismissed.
  auto result = std::make_shared<std::optional<api::Host>>();
  auto* dialog = new AddEditHostDialog(context, std::move(options), result);
  auto handle = context.navigator.showDialog(
      QStringLiteral("AddEditHostDialog"), app::AppView("AddEditHostDialog.qml"), dialog, true,
      [result, done](std::optional<QVariant>) {
        if (done) done(*result);
      });
  if (!handle) {
    if (done) done(std::nullopt);
    return;
  }
  dialog->setHandle(handle);
}

DeleteHostDialog::DeleteHostDialog(app::ScreenContext& context, QString hostId, QString hostName)
    : context_(context), id_(std::move(hostId)), name_(std::move(hostName)) {}

void DeleteHostDialog::cancel() {
  if (handle_) handle_->dismiss();
}

void DeleteHostDialog::deleteForever() {
  // Once the dialog has closed, a second click starts no second removal.
  if (!handle_ || !handle_->isOpen()) return;
  // The dialog closes while the removal is still running, so the callback takes copies of the name
  // and id and a pointer to the container, never `this`. The container must outlive the removal.
  const QString name = name_;
  const std::string id = id_.toStdString();
  state::ProviderContainer* container = &context_.container;
  try {
    Task<bool> removal = container->readNotifier(providers::hostListProvider).removeResource(id);
    removal.then([name, id, container](const Task<bool>& t) {
      // A removal that threw is a failure too (the list has been reloaded).
      if (t.failed()) {
        state::namedLogger("DeleteHostDialog")->info("Deleting failed: {}", state::describeError(t.error()));
      }
      const bool deleted = !t.failed() && t.get();
      widgets::SnackBarMessenger::instance().show(deleted ? QStringLiteral("Computer %1 deleted").arg(name)
                                                          : QStringLiteral("Computer %1 deletion failed").arg(name));
      // This computer hosts as no deleted computer.
      if (deleted) providers::stopHostingAsDeleted(*container, {id});
    });
  } catch (const std::exception& e) {
    state::namedLogger("DeleteHostDialog")->info("Deleting failed: {}", e.what());
    widgets::SnackBarMessenger::instance().show(QStringLiteral("Computer %1 deletion failed").arg(name));
  }
  // Reached even when the removal could not be started: true says that the user confirmed, not
  // that the computer is gone.
  handle_->close(true);
}

void ShowDeleteHostDialog(app::ScreenContext& context, const std::string& hostId,
                          const std::string& hostName, std::function<void(bool)> done) {
  auto* dialog = new DeleteHostDialog(context, QString::fromStdString(hostId),
                                      QString::fromStdString(hostName));
  auto handle = context.navigator.showDialog(
      QStringLiteral("DeleteHostDialog"), app::AppView("DeleteHostDialog.qml"), dialog, true,
      [done](std::optional<QVariant> result) {
        // A dismissal arrives without a value, and `done` is then not called at all, unlike in
        // ShowAddEditHostDialog, which calls it with none.
        if (done && result && result->toBool()) done(true);
      });
  if (handle) dialog->setHandle(handle);
}

}  // namespace velmora::screens
