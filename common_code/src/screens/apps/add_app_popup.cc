/*
 * Offers apps that a computer does not hold yet and passes the chosen one on to be saved.
 * LoadingAddAppPopup follows the computer's app list and puts a new AddAppPopup over each changed
 * state of it, and that popup opens one of two pickers with a copy of the list. Both pickers run
 * the same filter over different providers and report a choice through a callback. The callbacks
 * copy what they need, because the popup that made them can be replaced while a picker is still
 * open. Handles are set after construction, once showDialog has returned them.
 */
#include "common_code/src/screens/apps/add_app_popup.h"

#include <QQuickItem>

#include <algorithm>

#include "common_code/src/providers/installed_apps.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/screens/apps/app_file_picker.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

using state::Task;

// A list's data as the pickers show it: the earlier list stays while it
// reloads; none while it loads for the first time or when it failed.
template <class V>
QString PickerState(const V& value, const std::vector<api::App>** list) {
  *list = nullptr;
  // The list pointer comes from value, so the caller may use it only while value is alive. A value
  // that still holds a list but also carries an error skips the next branch and ends as "failed".
  if (value.isError()) return QStringLiteral("failed");
  if (const auto* held = value.valueOrNull(); held && !value.hasError()) {
    *list = held;
    return QStringLiteral("list");
  }
  return value.hasError() ? QStringLiteral("failed") : QStringLiteral("loading");
}

// Without a known app list nothing counts as held, so every app is offered. Both compared fields
// are optionals, and two empty ones compare equal.
bool Held(const std::optional<std::vector<api::App>>& apps, const api::App& app, bool byCmd) {
  if (!apps) return false;
  return std::any_of(apps->begin(), apps->end(), [&](const api::App& held) {
    return byCmd ? held.cmd == app.cmd : held.id == app.id;
  });
}

// What a picker offers from a list's state: the apps the computer does not
// hold yet (by command, or by id), filtered by the search text. Answers the
// picker's state.
template <class V>
QString OfferApps(const V& value, const std::optional<std::vector<api::App>>& hostApps, bool byCmd,
                  const QString& query, std::vector<api::App>& offered) {
  const std::vector<api::App>* list = nullptr;
  QString state = PickerState(value, &list);
  // Cleared before the state is known, so a loading or failed picker has no old rows left for
  // select() to hit.
  offered.clear();
  if (list) {
    std::vector<api::App> rest;
    for (const auto& app : *list) {
      if (!Held(hostApps, app, byCmd)) rest.push_back(app);
    }
    // The unfiltered rest is kept apart to tell the two empty cases from each other. With three
    // apps that are all held, rest is empty and the state is "empty"; with one held and a query
    // that fits neither of the other two, rest has two entries and the state is "noMatch".
    offered = filterApps(rest, query);
    // Nothing left to offer, or nothing that matches the search.
    if (offered.empty()) state = rest.empty() ? QStringLiteral("empty") : QStringLiteral("noMatch");
  }
  return state;
}

}  // namespace

// --- the local picker --------------------------------------------------------

ParsedAppsPopup::ParsedAppsPopup(app::ScreenContext& context,
                                 std::optional<std::vector<api::App>> hostApps, AppChosen onSelected)
    : context_(context), host_apps_(std::move(hostApps)), on_selected_(std::move(onSelected)) {
  // This computer's apps as they are now: a list read before (at the app's
  // start, say) is scanned again, keeping what it holds on screen; a first
  // read scans anyway.
  const bool listed_before = context_.container.findElement(&providers::appModelProvider) != nullptr;
  // The look-up above has to come before this call, since listening can itself bring the provider
  // to life and the check would then no longer tell an old list from a first read.
  subscription_ = context_.container.listen(providers::appModelProvider, [this](const auto&) { update(); });
  if (listed_before) context_.container.readNotifier(providers::appModelProvider).rescan();
  update();
}

void ParsedAppsPopup::update() {
  // Scanned apps are matched to the computer's by command. host_apps_ is a copy from construction,
  // so an open picker does not notice apps added to the computer later.
  state_ = OfferApps(context_.container.read(providers::appModelProvider), host_apps_, true, query_, offered_);
  emit changed();
}

QVariantList ParsedAppsPopup::rows() const {
  QVariantList out;
  // Rows keep the order of offered_, because the view sends back a row number that select() uses
  // as an index into it.
  for (const auto& app : offered_) {
    const std::string cmd = app.cmd.value_or("");
    out.push_back(QVariantMap{
        {"name", QString::fromStdString(app.name)},
        {"subtitle", cmd.empty() ? QStringLiteral("No cmd provided") : QString::fromStdString(cmd)}});
  }
  return out;
}

void ParsedAppsPopup::setSearchQuery(const QString& text) {
  // Unchanged text ends here, without filtering again or emitting a signal.
  if (text == query_) return;
  query_ = text;
  update();
}

void ParsedAppsPopup::select(int row) {
  // The list can shrink between drawing and the click, so the row is checked against the present
  // size. The callback is checked too, as calling an empty std::function throws.
  if (row < 0 || row >= static_cast<int>(offered_.size()) || !on_selected_) return;
  on_selected_(offered_[static_cast<size_t>(row)]);
}

void ParsedAppsPopup::chooseFile(QQuickItem* from) {
  QPointer<ParsedAppsPopup> self(this);
  // The answer may arrive after the picker is gone, hence the guarded pointer. A missing or empty
  // path counts as no choice. The picked file takes the same callback as a row, but is not
  // compared with host_apps_.
  PickApplicationFile(from, [self](std::optional<QString> path) {
    if (!self || !path || path->isEmpty() || !self->on_selected_) return;
    api::App app;
    app.name = PickedAppName(*path).toStdString();
    // The command is a command line: a path with blanks or quotes in it
    // stays one word.
    app.cmd = CommandWordFor(*path).toStdString();
    self->on_selected_(std::move(app));
  });
}

void ParsedAppsPopup::back() {
  if (handle_) handle_->dismiss();
}

// --- the workspace's apps ----------------------------------------------------

ExistingAppsPopup::ExistingAppsPopup(app::ScreenContext& context,
                                     std::optional<std::vector<api::App>> hostApps, AppChosen onSelected)
    : context_(context), host_apps_(std::move(hostApps)), on_selected_(std::move(onSelected)) {
  subscription_ = context_.container.listen(providers::appListProvider, [this](const auto&) { update(); });
  update();
}

void ExistingAppsPopup::update() {
  // Workspace apps are matched by id, so one that shares its command with an app on the computer
  // is still offered if the ids differ.
  state_ = OfferApps(context_.container.read(providers::appListProvider), host_apps_, false, query_, offered_);
  emit changed();
}

QVariantList ExistingAppsPopup::tiles() const {
  QVariantList out;
  for (const auto& app : offered_) {
    // A missing id or icon becomes an empty string, so each tile has all three keys. Tile order is
    // index order for select().
    out.push_back(QVariantMap{{"id", QString::fromStdString(app.id.value_or(""))},
                              {"name", QString::fromStdString(app.name)},
                              {"iconUrl", QString::fromStdString(app.iconUrl.value_or(""))}});
  }
  return out;
}

void ExistingAppsPopup::setSearchQuery(const QString& text) {
  if (text == query_) return;
  query_ = text;
  update();
}

void ExistingAppsPopup::select(int index) {
  if (index < 0 || index >= static_cast<int>(offered_.size()) || !on_selected_) return;
  on_selected_(offered_[static_cast<size_t>(index)]);
}

void ExistingAppsPopup::back() {
  if (handle_) handle_->dismiss();
}

// --- the add-app dialog ------------------------------------------------------

AddAppPopup::AddAppPopup(app::ScreenContext& context, AddAppOptions options, QObject* parent)
    : QObject(parent), context_(context), options_(std::move(options)) {}

void AddAppPopup::addLocal() {
  // While loading, hostApps is unset and a picker would offer apps the computer already has.
  if (options_.loading) return;
  app::ScreenContext ctx = context_;
  AppSave save = options_.onSaveLocalApp;
  // The picker's handle, known once it is open.
  auto picker_handle = std::make_shared<QPointer<app::DialogHandle>>();
  // The chooser's dialog: this object may be made anew meanwhile (its
  // opener redraws it when the computer's app list changes), the dialog
  // stays.
  QPointer<app::DialogHandle> chooser = handle_;
  // The callback is built before showDialog returns the picker's handle, so it holds a shared slot
  // that is filled afterwards. It closes the picker, then opens the edit dialog with the chosen
  // app, and that dialog gets the save function.
  auto* picker = new ParsedAppsPopup(ctx, options_.hostApps, [ctx, save, picker_handle, chooser](api::App app) mutable {
    if (*picker_handle) (*picker_handle)->close(QVariant());
    AddEditAppOptions edit;
    edit.app = std::move(app);
    edit.onSave = save;
    // "Done" after the app was added ends the whole add: the chooser
    // beneath closes too.
    ShowAddEditAppShortcutDialog(ctx, std::move(edit), [chooser](std::optional<bool> done) {
      // Only an explicit true closes the chooser; no answer or false leaves it open for another
      // try.
      if (done && *done && chooser && chooser->isOpen()) chooser->close(true);
    });
  });
  *picker_handle = context_.navigator.showDialog(QStringLiteral("ParsedAppsPopup"),
                                                 app::AppView("ParsedAppsPopup.qml"), picker, true);
  if (*picker_handle) picker->setHandle(*picker_handle);
}

void AddAppPopup::addExisting() {
  if (options_.loading) return;
  auto chosen = std::make_shared<std::optional<api::App>>();
  auto picker_handle = std::make_shared<QPointer<app::DialogHandle>>();
  auto* picker = new ExistingAppsPopup(context_, options_.hostApps, [chosen, picker_handle](api::App app) {
    // Once the picker is closed, a second click is ignored and cannot replace the first choice.
    if (!*picker_handle || !(*picker_handle)->isOpen()) return;
    *chosen = std::move(app);
    (*picker_handle)->close(true);
  });
  AppChosen onExisting = options_.onExistingApp;
  *picker_handle = context_.navigator.showDialog(
      QStringLiteral("ExistingAppsPopup"), app::AppView("ExistingAppsPopup.qml"), picker, true,
      [chosen, onExisting](std::optional<QVariant>) {
        // Runs when the picker has ended, with onExisting copied so that this object is not
        // needed. If the picker was left without a choice, chosen is still empty and nothing is
        // added.
        if (*chosen && onExisting) onExisting(**chosen);
      });
  if (*picker_handle) picker->setHandle(*picker_handle);
}

void AddAppPopup::cancel() {
  if (handle_) handle_->dismiss();
}

// --- waiting for the computer's apps -----------------------------------------

Task<bool> AddAppToHost(state::ProviderContainer& container, std::string hostId, api::App app) {
  // hostId and app are taken by value and so live in the coroutine across the wait; container is a
  // reference and must outlive the task.
  Task<std::optional<api::App>> adding =
      container.readNotifier(providers::hostAppListProvider(hostId)).addResource(std::move(app));
  const std::optional<api::App> added = co_await adding;
  co_return added.has_value();
}

LoadingAddAppPopup::LoadingAddAppPopup(app::ScreenContext& context, LoadingAddAppOptions options)
    : context_(context), options_(std::move(options)) {
  error_model_ = widgets::ErrorViewModel::forProvider(
      context_.container, providers::hostAppListProvider(options_.hostId), this);
  subscription_ = context_.container.listen(providers::hostAppListProvider(options_.hostId),
                                            [this](const auto&) { update(); });
  // phase_ is still empty here and differs from every real phase, so this first call always builds
  // the state.
  update();
}

void LoadingAddAppPopup::setHandle(QPointer<app::DialogHandle> handle) {
  handle_ = std::move(handle);
  // The constructor has already built a popup by the time the handle arrives, so it is passed on
  // here; popups built later get it in update().
  if (popup_) popup_->setHandle(handle_);
}

void LoadingAddAppPopup::update() {
  const auto value = context_.container.read(providers::hostAppListProvider(options_.hostId));
  QString phase;
  std::optional<std::vector<api::App>> list;
  // Loading is asked first, so a reload shows the loading form even if an earlier list is held.
  if (value.isLoading()) {
    phase = QStringLiteral("loading");
  } else if (value.hasError() || !value.valueOrNull()) {
    phase = QStringLiteral("failed");
  } else {
    phase = QStringLiteral("loaded");
    list = *value.valueOrNull();
  }
  // A notification that changes neither phase nor list keeps the current popup. Going from one app
  // to two keeps the phase "loaded" but changes the list, so the popup is rebuilt with the new
  // one.
  if (phase == phase_ && list == shown_list_) return;
  phase_ = phase;
  shown_list_ = list;
  // Deleted later because this can run inside a call that the old popup's own callback started. In
  // the failed phase no new one follows and popup() stays null.
  if (popup_) popup_->deleteLater();
  popup_ = nullptr;
  if (phase_ != QStringLiteral("failed")) {
    AddAppOptions add;
    add.loading = phase_ == QStringLiteral("loading");
    add.hostApps = list;
    add.steps = add.loading ? 0 : options_.steps;
    state::ProviderContainer* container = &context_.container;
    const std::string host = options_.hostId;
    const bool close = options_.closeOnExistingApp;
    QPointer<LoadingAddAppPopup> self(this);
    // Captures plain values and the container, so it works after this object is gone; self serves
    // only to close the dialog. The task from addResource is not awaited.
    add.onExistingApp = [container, host, close, self](api::App app) {
      try {
        (void)container->readNotifier(providers::hostAppListProvider(host)).addResource(std::move(app));
      } catch (const std::exception& e) {
        state::namedLogger("AddAppPopup")->info("Attaching failed: {}", e.what());
      }
      if (close && self && self->handle_) self->handle_->close(true);
    };
    // Here the task is returned, so the edit dialog can learn whether the save worked.
    add.onSaveLocalApp = [container, host](api::App app) { return AddAppToHost(*container, host, std::move(app)); };
    popup_ = new AddAppPopup(context_, std::move(add), this);
    // The inner popup shares the outer dialog's handle, which makes its cancel() dismiss the whole
    // dialog.
    popup_->setHandle(handle_);
  }
  emit changed();
}

QPointer<app::DialogHandle> ShowLoadingAddAppPopup(app::ScreenContext& context, LoadingAddAppOptions options) {
  auto* popup = new LoadingAddAppPopup(context, std::move(options));
  auto handle = context.navigator.showDialog(QStringLiteral("AddAppPopup"), app::AppView("LoadingAddAppPopup.qml"),
                                             popup, true);
  // showDialog can return no handle, and the caller then gets that null pointer back.
  if (handle) popup->setHandle(handle);
  return handle;
}

}  // namespace velmora::screens
