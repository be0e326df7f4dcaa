/*
 * Keeps the state behind an app's page: the app itself, the computers that have it, and the
 * actions on both. Provider subscriptions drive two paths, update() for the app and the caller's
 * rights, and updateHosts() for the computers. They meet in rebuildHostsModel(), which makes a new
 * list model when rights or layout change and has it filled again. Actions look computers up in
 * hosts_held_, the last list that arrived. Most changes go to the providers' notifiers rather than
 * into the fields here.
 */
#include "common_code/src/screens/apps/app_details_screen.h"
#include "common_code/src/screens/hosts/connect_dialog.h"

#include <QTimer>

#include <cmath>

#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/widgets/json_variant.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

AppDetailsScreen::AppDetailsScreen(app::ScreenContext& context, std::string appId,
                                   std::optional<std::string> hostId)
    : context_(context),
      app_id_(std::move(appId)),
      host_id_(std::move(hostId)),
      logger_(state::namedLogger("AppDetails")) {
  // Without an app id there is nothing to look up, so no provider is subscribed and the phase
  // stays "notFound".
  if (app_id_.empty()) {
    phase_ = QStringLiteral("notFound");
    return;
  }
  state::ProviderContainer* container = &context_.container;
  hosts_error_model_ = new widgets::ErrorViewModel(
      [container] { container->invalidate(providers::appHostListProvider); }, this);
  // The model has to exist before the updates below, because updateHosts() returns at once without
  // one.
  rebuildHostsModel();
  subscriptions_.push_back(
      context_.container.listen(providers::permissionsProvider, [this](const auto&) { update(); }));
  subscriptions_.push_back(
      context_.container.listen(providers::appProvider(app_id_), [this](const auto&) { update(); }));
  subscriptions_.push_back(context_.container.listen(providers::appHostListProvider(app_id_),
                                                     [this](const auto&) { updateHosts(); }));
  // The workspace's computer list holds what this computer learned of their
  // online state (hosting started, stopped or moved here) before the backend.
  subscriptions_.push_back(context_.container.listen(providers::hostListProvider,
                                                     [this](const auto&) { updateHosts(); }));
  update();
  updateHosts();
}

AppDetailsScreen::~AppDetailsScreen() = default;

void AppDetailsScreen::update() {
  const auto permissions = context_.container.read(providers::permissionsProvider);
  // Three cases are kept apart: a flag of true gives can_manage_, a flag of false gives
  // manage_denied_, and an absent flag or unread permissions leave both false.
  can_manage_ = permissions && permissions->canManageApps.value_or(false);
  manage_denied_ = permissions && permissions->canManageApps && !*permissions->canManageApps;
  logger_->info("Host id {} dialog opened {}", host_id_.value_or("null"), dialog_opened_ ? "true" : "false");
  const auto value = context_.container.read(providers::appProvider(app_id_));
  // A look-up again ("Refresh", a change of the app list) keeps the page
  // with the app as it was until the new answer is there.
  if (value.isLoading() && !(app_ && value.valueOrNull())) {
    phase_ = QStringLiteral("loading");
  } else if (value.isLoading()) {
    // phase_ is left alone here, which is what keeps the page on screen during a reload. After an
    // error app_ is empty, so a new attempt takes the branch above and shows "loading".
    app_ = *value.valueOrNull();
  } else if (value.hasError() || !value.valueOrNull()) {
    phase_ = QStringLiteral("error");
    app_.reset();
  } else {
    phase_ = QStringLiteral("loaded");
    app_ = *value.valueOrNull();
  }
  // can_manage_ decides on the trailing tile, so a change of rights may need another model; if
  // nothing differs the call returns early.
  if (hosts_) rebuildHostsModel();
  emit changed();
}

void AppDetailsScreen::rebuildHostsModel() {
  // The narrow layout uses five placeholders whatever the measured count, so resizing within it
  // keeps the model.
  const widgets::ListOptions options{.placeholderCount = wide_ ? placeholder_count_ : 5,
                                     .showTrailingTile = can_manage_,
                                     .grid = wide_};
  // The model's options are read back from the model and from the two properties set on it below.
  // Leaving out either property there would make this comparison fail whenever its option is true.
  if (hosts_ && hosts_->placeholderCount() == options.placeholderCount &&
      hosts_->property("trailing").toBool() == options.showTrailingTile &&
      hosts_->property("gridLayout").toBool() == options.grid) {
    return;
  }
  // Deleted later, since a view may still be bound to the old model until hostsChanged() is
  // emitted.
  if (hosts_) hosts_->deleteLater();
  hosts_ = new widgets::LoadingListModel(options, this);
  hosts_->setProperty("trailing", options.showTrailingTile);
  hosts_->setProperty("gridLayout", options.grid);
  emit hostsChanged();
  // The new model starts without the computers, so they are filled in again at once.
  updateHosts();
}

void AppDetailsScreen::updateHosts() {
  if (!hosts_) return;
  const auto value = context_.container.read(providers::appHostListProvider(app_id_));
  widgets::ItemState items = widgets::ItemState::loading();
  if (value.isError()) {
    items = widgets::ItemState::error(value.errorOrNull());
  } else if (!value.isLoading() && value.valueOrNull()) {
    // Replaced only when a list has arrived; during loading or after an error the earlier
    // computers stay available to heldHost().
    hosts_held_ = *value.valueOrNull();
    const auto workspace_hosts = context_.container.read(providers::hostListProvider);
    if (!workspace_hosts.hasError() && workspace_hosts.valueOrNull()) {
      // Computers missing from the workspace's list keep the online state that the app's own list
      // gave.
      for (auto& host : hosts_held_) {
        for (const auto& known : *workspace_hosts.valueOrNull()) {
          if (known.id == host.id && known.online) host.online = known.online;
        }
      }
    }
    widgets::ItemList list;
    for (const auto& host : hosts_held_) list.push_back(widgets::JsonToVariant(host.toJson()));
    items = widgets::ItemState::data(std::move(list));
  }
  hosts_->setItems(std::move(items));
  // Comes after hosts_held_ is filled, as the dialog looks its computer up there. If the computer
  // is not found the flag stays false, and the next list that arrives tries again.
  if (host_id_ && !dialog_opened_ && value.isData()) openRouteDialog();
}

void AppDetailsScreen::openRouteDialog() {
  const std::optional<api::Host> host = heldHost(*host_id_);
  if (!host) {
    logger_->error("Host not found: no computer {} among the app's computers", *host_id_);
    return;
  }
  // Set before the timer fires, so another list update in between cannot queue a second dialog.
  dialog_opened_ = true;
  const bool can_connect = host->canConnect.value_or(false);
  QPointer<AppDetailsScreen> self(this);
  // After the frame that found the computer, and only while still shown.
  QTimer::singleShot(0, this, [self, can_connect] {
    if (!self) return;
    if (can_connect) {
      // A bare host with just the id and the connect right is passed on, not the held entry.
      const api::Host host = api::withRights(api::Host{.id = *self->host_id_}, {.canConnect = true});
      OpenConnect(self->context_.navigator, host, self->app_id_, /*confirm=*/true);
    } else {
      self->context_.navigator.showDialog("ConnectPermissionsDialog", {}, true);
    }
  });
}

// Returns a copy, which stays valid when hosts_held_ is replaced. An entry without an id never
// matches.
std::optional<api::Host> AppDetailsScreen::heldHost(const std::string& id) const {
  for (const auto& host : hosts_held_) {
    if (host.id == id) return host;
  }
  return std::nullopt;
}

QVariantMap AppDetailsScreen::app() const {
  if (!app_) return {};
  return widgets::JsonToVariant(app_->toJson()).toMap();
}

QStringList AppDetailsScreen::tags() const {
  QStringList out;
  if (app_ && app_->tags) {
    for (const auto& tag : *app_->tags) out.push_back(QString::fromStdString(tag));
  }
  return out;
}

void AppDetailsScreen::setWidths(double windowWidth, double sectionWidth) {
  const bool wide = !providers::Config::isMobile(windowWidth);
  int count = 1;
  // Rounded up so that a partly visible column gets a placeholder too: a width of 840 gives 832 /
  // 208 = 4, while 1000 gives 992 / 208, about 4.8, and so 5. The maximum keeps very small widths
  // at 1, and the finite check comes first because converting infinity to int is undefined.
  if (std::isfinite(sectionWidth)) count = std::max(1, static_cast<int>(std::ceil((sectionWidth - 8) / 208)));
  if (wide == wide_ && count == placeholder_count_) return;
  wide_ = wide;
  placeholder_count_ = count;
  rebuildHostsModel();
  emit changed();
}

void AppDetailsScreen::refresh() {
  if (app_id_.empty()) return;
  context_.container.invalidate(providers::appProvider(app_id_));
  context_.container.invalidate(providers::appHostListProvider(app_id_));
}

void AppDetailsScreen::pullRefresh() {
  if (app_id_.empty()) return;
  // Both look-ups are started, but only the computers' refresh is handed to pull_; the app's
  // result is dropped.
  pull_->run([this] {
    (void)context_.container.refresh(providers::appProvider(app_id_));
    return context_.container.refresh(providers::appHostListProvider(app_id_));
  });
}

void AppDetailsScreen::goBack() { context_.navigator.pop(); }

void AppDetailsScreen::editApp() {
  if (!app_ || !can_manage_) return;
  AddEditAppOptions options;
  options.app = app_;
  options.isEdit = true;
  state::ProviderContainer* container = &context_.container;
  // Captures the container instead of this, so saving does not depend on the page still being
  // there.
  options.onSave = [container](api::App app) {
    return container->readNotifier(providers::appListProvider).editResource(std::move(app));
  };
  ShowAddEditAppShortcutDialog(context_, std::move(options));
}

void AppDetailsScreen::deleteApp() {
  if (!app_ || !can_manage_) return;
  QPointer<AppDetailsScreen> self(this);
  // The route's id stands in if the app carries none. The page is left only after a confirmed
  // deletion, and only if it still exists.
  ShowDeleteAppDialog(context_, app_->id.value_or(app_id_), app_->name, [self](bool deleted) {
    if (deleted && self) self->context_.navigator.pop();
  });
}

void AppDetailsScreen::showInfo() {
  if (app_) ShowAppDetailsPopup(context_.navigator, *app_);
}

void AppDetailsScreen::attachHost() {
  if (!can_manage_) return;
  HostSelectOptions options;
  // Every computer the caller may edit, also those that already have the app.
  options.onlyEditable = true;
  state::ProviderContainer* container = &context_.container;
  const std::string app_id = app_id_;
  ShowHostSelectPopup(context_, std::move(options), [container, app_id](std::optional<api::Host> host) {
    if (!host || !host->id) return;
    // Only the id is sent, so none of the popup's other host data reaches addResource().
    api::Host only_id;
    only_id.id = host->id;
    try {
      (void)container->readNotifier(providers::appHostListProvider(app_id)).addResource(only_id);
    } catch (const std::exception& e) {
      state::namedLogger("AppDetails")->info("Attaching failed: {}", e.what());
    }
  });
}

void AppDetailsScreen::detachHost(const QString& hostId) {
  const std::optional<api::Host> host = heldHost(hostId.toStdString());
  // Detaching asks for the edit right on the computer, not for can_manage_; an absent right counts
  // as no.
  if (!host || !host->canEdit.value_or(false)) return;
  try {
    (void)context_.container.readNotifier(providers::appHostListProvider(app_id_))
        .removeResource(hostId.toStdString());
  } catch (const std::exception& e) {
    logger_->info("Detaching failed: {}", e.what());
  }
}

void AppDetailsScreen::launchOn(const QString& hostId) {
  const std::optional<api::Host> host = heldHost(hostId.toStdString());
  if (!host) return;
  // presses_ belongs to the screen, so it lasts from one press to the next. An id no longer in the
  // held list was already dropped above.
  PressToConnect(this, presses_, hostId.toStdString(), context_.navigator, *host, app_id_);
}

}  // namespace velmora::screens
