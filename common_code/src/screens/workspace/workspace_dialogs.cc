/*
 * Runs the create, edit and delete requests for workspaces and turns each outcome into text and
 * state for the views. The screen objects check input first, then start a coroutine or notifier
 * call that returns a Task, switch to their running state and attach a handler that records the
 * result. Handlers hold the object through a QPointer, so a request outlives a closed view and
 * then reports nothing to it. After a change the workspace list or the current choice is
 * invalidated or set, which is how the rest of the app learns of it. Both dialogs act on their
 * handle only after checking it.
 */
#include "common_code/src/screens/workspace/workspace_dialogs.h"

#include <algorithm>

#include "common_code/src/app/guarded.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/request.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/widgets/delete_confirmation_popup.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

using state::Task;

// The computers of workspace `id` as this app knows them just before it is
// deleted: its computer list while it is the current workspace, and the
// computer this computer hosts as (one of the current workspace's).
std::vector<std::string> WorkspaceComputers(state::ProviderContainer& container, const std::string& id) {
  // Stays empty unless `id` is the current workspace, since the host list and the registered host
  // describe that one alone. The registered host is appended without a check against the list, so
  // its id can occur twice.
  std::vector<std::string> out;
  const auto current = container.read(providers::currentWorkspaceProvider);
  const auto* value = current.valueOrNull();
  // Two levels can be empty here: the pointer is null while the provider holds no value, and the
  // optional behind it is empty when no workspace is chosen.
  if (!value || !*value || **value != id) return out;
  const auto hosts = container.read(providers::hostListProvider);
  if (const auto* list = hosts.valueOrNull()) {
    for (const auto& host : *list) {
      if (host.id) out.push_back(*host.id);
    }
  }
  // Asked separately, so that this computer's own id is found even when the host list holds no
  // value.
  const auto registered = container.read(providers::registeredHostProvider);
  if (const auto* held = registered.valueOrNull(); held && *held && (*held)->host.id) {
    out.push_back(*(*held)->host.id);
  }
  return out;
}

// Creates the first workspace and makes it current (none: the current
// workspace falls back to the first of the list).
Task<void> CreateFirstWorkspace(state::ProviderContainer& container, api::Workspace workspace) {
  // The workspace is a by-value parameter and so lives in the coroutine frame, but the container
  // is only referenced and must outlive the task.
  Task<std::optional<api::Workspace>> add =
      container.readNotifier(providers::workspaceListProvider).addWorkspace(std::move(workspace));
  const std::optional<api::Workspace> created = co_await add;
  container.readNotifier(providers::currentWorkspaceProvider)
      .setCurrent(created ? created->id : std::nullopt);
}

// Creates a further workspace; true when it was made current (the dialog
// then closes), false when the backend returned none.
Task<bool> AddAndSelect(state::ProviderContainer& container, api::Workspace workspace) {
  Task<std::optional<api::Workspace>> add =
      container.readNotifier(providers::workspaceListProvider).addWorkspace(std::move(workspace));
  const std::optional<api::Workspace> created = co_await add;
  if (!created) co_return false;
  // Invalidated before the read, so that the list awaited below is loaded after the add and can
  // contain the new workspace.
  container.invalidate(providers::workspaceListProvider);
  Task<std::vector<api::Workspace>> fetched = container.readFuture(providers::workspaceListProvider);
  const std::vector<api::Workspace> list = co_await fetched;
  // The test of w.id comes first because two empty optionals compare equal: without it, an entry
  // lacking an id would match a created workspace lacking one, and *it->id below would read an
  // empty optional.
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const api::Workspace& w) { return w.id && w.id == created->id; });
  // Ends the task as failed, which the dialog's handler turns into its error text through fail().
  if (it == list.end()) throw providers::NoElementError();
  container.readNotifier(providers::currentWorkspaceProvider).setCurrent(*it->id);
  co_return true;
}

Task<void> UpdateWorkspace(state::ProviderContainer& container, api::Workspace workspace) {
  Task<void> edit =
      container.readNotifier(providers::workspaceListProvider).editWorkspace(std::move(workspace));
  co_await edit;
  // Reached only when the edit succeeded, because a failed co_await throws. Both providers are
  // dropped, as the current workspace and the list each may show the old name or icon.
  container.invalidate(providers::currentWorkspaceProvider);
  container.invalidate(providers::workspaceListProvider);
}

QString Shown(const std::string& message) {
  return QString::fromStdString(widgets::FailureText(message));
}

}  // namespace

// --- create-workspace page ----------------------------------------------------

CreateWorkspaceScreen::CreateWorkspaceScreen(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

// Setting the same text again emits nothing, so a view that writes back what it reads causes no
// loop. A shown name error stays until the next create() checks the name again.
void CreateWorkspaceScreen::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit changed();
}

// One request at a time: calls made while one is running are ignored. A refused name ends here
// with only the field's error set, and no request is made.
void CreateWorkspaceScreen::create() {
  if (running_) return;
  if (const auto error = ValidateFirstWorkspaceName(name_)) {
    name_error_ = *error;
    emit changed();
    return;
  }
  name_error_.clear();
  api::Workspace workspace;
  workspace.name = name_.toStdString();  // as typed, not trimmed
  Task<void> chain;
  // Catches a throw from starting the request. running_ is not yet set at this point, so the error
  // text is all there is to record and the button can be used again.
  try {
    chain = CreateFirstWorkspace(context_.container, std::move(workspace));
  } catch (const std::exception& e) {
    error_text_ = Shown(e.what());
    emit changed();
    return;
  }
  // Set before the handler is attached, so that the handler's reset to false comes last even if it
  // were to run at once.
  running_ = true;
  // The handler compares this number with run_ and drops a result that does not belong to the
  // latest run.
  const int run = ++run_;
  emit changed();
  QPointer<CreateWorkspaceScreen> self(this);
  chain.then([self, run](const Task<void>& t) {
    if (!self || self->run_ != run) return;
    self->running_ = false;
    if (t.failed()) {
      self->error_text_ = Shown(state::describeError(t.error()));
    } else {
      self->error_text_.clear();
    }
    emit self->changed();
  });
}

void CreateWorkspaceScreen::refresh() {
  app::Guarded("Refreshing the workspaces",
               [&] { context_.container.invalidate(providers::workspaceListProvider); });
}

void CreateWorkspaceScreen::logout() {
  // The handler captures nothing of the page, so it can still log a failure after the page is
  // gone.
  app::Guarded("Signing out", [&] {
    // Not awaited: the shell shows the sign-in screen when it is done.
    context_.container.readNotifier(login::authStateProvider).logout().then([](const auto& task) {
      if (task.failed()) {
        state::namedLogger("CreateWorkspaceScreen")
            ->error("Logout failed: {}", state::describeError(task.error()));
      }
    });
  });
}

// --- add/edit dialog ------------------------------------------------------------

WorkspaceDialogOptions AddEditWorkspaceDialog::OptionsFrom(const app::RouteParams& params) {
  // Keeps a missing key (none) apart from a key with an empty value (empty text). The constructor
  // relies on it: a given but empty name wins over defaultName.
  auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return QString::fromStdString(it->second);
  };
  WorkspaceDialogOptions options;
  options.defaultName = text("defaultName").value_or(QString());
  // Only the exact text "1" means edit; "true" or a missing key gives the add form.
  options.isEdit = text("isEdit").value_or(QString()) == QStringLiteral("1");
  options.workspaceId = text("workspaceId");
  options.name = text("name");
  options.iconUrl = text("iconUrl");
  return options;
}

AddEditWorkspaceDialog::AddEditWorkspaceDialog(app::ScreenContext& context,
                                               WorkspaceDialogOptions options, QObject* parent)
    : QObject(parent), context_(context), options_(std::move(options)) {
  // Read from options_, as the parameter has been moved from. options_ keeps the starting values
  // unchanged, and next() compares the fields with them. With no name and defaultName "Studio",
  // the field and the preview both start as "Studio".
  name_ = options_.name.value_or(options_.defaultName);
  icon_url_ = options_.iconUrl.value_or(QString());
  preview_name_ = name_;
}

QString AddEditWorkspaceDialog::view() const {
  switch (stage_) {
    case Stage::running: return QStringLiteral("running");
    case Stage::finished: return QStringLiteral("finished");
    default: return QStringLiteral("form");
  }
}

QString AddEditWorkspaceDialog::title() const {
  const bool edit = options_.isEdit;
  switch (stage_) {
    case Stage::running:
      return edit ? QStringLiteral("Updating...") : QStringLiteral("Adding new workspace...");
    case Stage::finished:
      return edit ? QStringLiteral("Workspace successfully updated")
                  : QStringLiteral("Workspace successfully added.");
    default: return edit ? QStringLiteral("Edit workspace") : QStringLiteral("Add a new workspace");
  }
}

// Leaves the preview alone while the user types; it catches up when the field loses focus or the
// icon address changes.
void AddEditWorkspaceDialog::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  // A shown error goes once the name passes again.
  if (!name_error_.isEmpty()) name_error_ = ValidateWorkspaceName(name_).value_or(QString());
  emit changed();
}

// An icon error shown earlier stays until validate() runs again, unlike the name's error.
void AddEditWorkspaceDialog::setIconUrl(const QString& url) {
  if (url == icon_url_) return;
  icon_url_ = url;
  // Every change of the icon address redraws the preview.
  preview_name_ = name_;
  emit changed();
}

void AddEditWorkspaceDialog::nameFocusLost() {
  // A blank name keeps the last preview.
  if (name_.trimmed().isEmpty()) return;
  preview_name_ = name_;
  emit changed();
}

// Runs both rules before deciding, so that both fields can show their errors at once. It emits on
// success too, because that clears errors from an earlier try.
bool AddEditWorkspaceDialog::validate() {
  name_error_ = ValidateWorkspaceName(name_).value_or(QString());
  icon_url_error_ = ValidateIconUrl(icon_url_).value_or(QString());
  emit changed();
  return name_error_.isEmpty() && icon_url_error_.isEmpty();
}

// Acts only in the form stage, so a second click or Enter during a request sends nothing more.
void AddEditWorkspaceDialog::next() {
  if (stage_ != Stage::form) return;
  if (!options_.isEdit) {
    addWorkspace();
    return;
  }
  // Only the typed side is trimmed, and a missing starting value counts as empty. With the
  // starting name "Studio" and no icon, " Studio " and a blank address count as unchanged.
  if (name_.trimmed() == options_.name.value_or(QString()) &&
      icon_url_.trimmed() == options_.iconUrl.value_or(QString())) {
    // Nothing changed: no request.
    if (shown()) handle_->dismiss();
    return;
  }
  updateWorkspace();
}

// Returns to the form with the typed values kept, so the user can correct them and press "Next"
// again.
void AddEditWorkspaceDialog::fail(const std::string& message) {
  stage_ = Stage::form;
  error_ = Shown(message);
  emit changed();
}

void AddEditWorkspaceDialog::addWorkspace() {
  if (!validate()) return;
  error_.clear();
  api::Workspace workspace;
  // Sent as typed: the checks trim only to find blank text, so surrounding spaces reach the
  // request.
  workspace.name = name_.toStdString();
  workspace.iconUrl = icon_url_.toStdString();
  Task<bool> operation;
  // A throw while starting is reported while the stage is still form; later failures arrive
  // through the handler below.
  try {
    operation = AddAndSelect(context_.container, std::move(workspace));
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  stage_ = Stage::running;
  emit changed();
  QPointer<AddEditWorkspaceDialog> self(this);
  operation.then([self](const Task<bool>& t) {
    if (!self) return;
    // A failed task is handled first, because get() is meant for a task that holds a result.
    if (t.failed()) return self->fail(state::describeError(t.error()));
    if (t.get()) {
      // Made current: the dialog closes itself if it is still shown.
      if (self->shown()) self->handle_->dismiss();
      return;
    }
    // Reached when nothing was made current: the dialog stays open in its finished view until
    // done().
    self->stage_ = Stage::finished;
    emit self->changed();
  });
}

void AddEditWorkspaceDialog::updateWorkspace() {
  if (!validate()) return;
  // Clears the previous attempt's message before the id check, which may set a new one.
  error_.clear();
  const QString id = options_.workspaceId.value_or(QString());
  if (id.isEmpty()) {
    // No id to send to: nothing is asked of the backend.
    fail("Failed to update workspace");
    return;
  }
  api::Workspace workspace;
  workspace.id = id.toStdString();
  workspace.name = name_.toStdString();
  workspace.iconUrl = icon_url_.toStdString();
  Task<void> operation;
  try {
    operation = UpdateWorkspace(context_.container, std::move(workspace));
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  stage_ = Stage::running;
  emit changed();
  QPointer<AddEditWorkspaceDialog> self(this);
  // An edit has no choice to make current, so success always leads to the finished view, and
  // done() then closes the dialog.
  operation.then([self](const Task<void>& t) {
    if (!self) return;
    if (t.failed()) return self->fail(state::describeError(t.error()));
    self->stage_ = Stage::finished;
    emit self->changed();
  });
}

// Passes true as the dialog's result; in the form and running stages it does nothing.
void AddEditWorkspaceDialog::done() {
  if (stage_ == Stage::finished && shown()) handle_->close(true);
}

// --- delete dialog --------------------------------------------------------------

DeleteWorkspaceDialog::DeleteWorkspaceDialog(app::ScreenContext& context, QString workspaceId,
                                             QObject* parent)
    : QObject(parent), context_(context), workspace_id_(std::move(workspaceId)) {}

QString DeleteWorkspaceDialog::phase() const {
  switch (phase_) {
    case kRunning: return QStringLiteral("running");
    case kDeleted: return QStringLiteral("deleted");
    case kNotDeleted: return QStringLiteral("notDeleted");
    case kFailed: return QStringLiteral("failed");
    default: return QStringLiteral("confirm");
  }
}

QString DeleteWorkspaceDialog::title() const {
  return phase_ == kNotDeleted || phase_ == kFailed ? QStringLiteral("Delete failed")
                                                    : QStringLiteral("Delete workspace");
}

QString DeleteWorkspaceDialog::content() const {
  switch (phase_) {
    case kRunning: return QStringLiteral("Deleting workspace, please wait...");
    case kDeleted: return QStringLiteral("Workspace successfully deleted.");
    case kNotDeleted: return QStringLiteral("Failed to delete workspace.");
    // The only phase with a variable text: finish() stored it, either the server's message or the
    // general one.
    case kFailed: return error_;
    default:
      return QStringLiteral(
          "Please type DELETE (all caps) to confirm you want to delete the current workspace "
          "forever.");
  }
}

void DeleteWorkspaceDialog::setConfirmText(const QString& text) {
  // Outer spaces are forgiven but case is not: " DELETE " confirms, "delete" does not.
  const bool next = text.trimmed() == QStringLiteral("DELETE");
  // refused_ takes part in the test because going from "DEL" to "DELE" leaves confirmed_ false,
  // yet the red hint must still go away.
  if (next == confirmed_ && !refused_) return;
  confirmed_ = next;
  refused_ = false;
  emit changed();
}

// The single place that changes the phase, including the step to kRunning. The error is replaced
// each time, so a call without one clears it.
void DeleteWorkspaceDialog::finish(int phase, QString error) {
  phase_ = phase;
  error_ = std::move(error);
  emit changed();
}

// Nothing sets kConfirm again once it is left, so one dialog object sends at most one delete
// request, and a failed one cannot be repeated from it.
void DeleteWorkspaceDialog::confirm() {
  if (phase_ != kConfirm) return;
  if (!confirmed_) {
    // Nothing is deleted; the field says what it expects.
    if (!refused_) {
      // changed() is sent only for the first refusal, while confirmRefused() follows each one, so
      // that the focus returns every time.
      refused_ = true;
      emit changed();
    }
    emit confirmRefused();
    return;
  }
  const std::string id = workspace_id_.toStdString();
  if (id.empty()) {
    // No workspace to name in the request: refused here.
    finish(kNotDeleted);
    return;
  }
  // Read before the removal, which takes the workspace out of the lists.
  std::vector<std::string> computers = WorkspaceComputers(context_.container, id);
  Task<bool> removal;
  try {
    removal = context_.container.readNotifier(providers::workspaceListProvider).removeWorkspace(id);
  } catch (const std::exception& e) {
    // The user sees the general text; the exception's own message goes to the log.
    finish(kFailed, QStringLiteral("Failed to delete workspace."));
    state::namedLogger("DeleteWorkspaceDialog")->error("Deleting failed: {}", e.what());
    return;
  }
  finish(kRunning);
  QPointer<DeleteWorkspaceDialog> self(this);
  // Held apart from the dialog, because the cleanup after a deletion must run even when the dialog
  // has been closed. The container therefore has to outlive the request.
  state::ProviderContainer* container = &context_.container;
  removal.then([self, container, id, computers](const Task<bool>& t) {
    // The task can end in three ways: failed, true for deleted, or false for not deleted. get() is
    // read only when it did not fail.
    const bool deleted = !t.failed() && t.get();
    if (deleted) {
      // Its computers went with it: this computer hosts as none of them.
      providers::stopHostingAsDeleted(*container, computers);
      // A deleted workspace stays current no longer: the choice falls back
      // to another of the user's workspaces (or none).
      app::Guarded("Leaving the deleted workspace", [&] {
        // Read again now, because the user may have switched workspace while the request ran; a
        // different choice is left as it is.
        const auto current = container->read(providers::currentWorkspaceProvider);
        const auto* value = current.valueOrNull();
        if (value && *value && **value == id) {
          container->readNotifier(providers::currentWorkspaceProvider).setCurrent(std::nullopt);
        }
      });
    }
    // The dialog is touched only from here on, after the cleanup that does not depend on it.
    if (!self) return;
    if (t.failed()) {
      QString text = QStringLiteral("Failed to delete workspace.");
      // Rethrown to sort the error by type: an HttpError shows its own message, anything else
      // keeps the general text. The catch-all stops it from leaving the handler.
      try {
        std::rethrow_exception(t.error());
      } catch (const providers::HttpError& e) {
        text = QString::fromStdString(e.what());
      } catch (...) {
      }
      self->finish(kFailed, text);
      return;
    }
    self->finish(deleted ? kDeleted : kNotDeleted);
  });
}

// Works only before the request starts; a running deletion cannot be called off here.
void DeleteWorkspaceDialog::cancel() {
  if (phase_ == kConfirm && handle_) handle_->close(false);
}

void DeleteWorkspaceDialog::closeDialog() {
  if (!handle_) return;
  // The result is true only after a real deletion, so the opener can tell it from a failure.
  handle_->close(phase_ == kDeleted);
}

}  // namespace velmora::screens
