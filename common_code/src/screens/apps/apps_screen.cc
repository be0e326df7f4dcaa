/*
 * Merges the workspace's apps, the installed apps, permissions and tags into one grid model, and
 * starts the flows that open or add an app. Provider changes lead to update(), which reads all the
 * state afresh, refills the grid and emits changed(). The grid's placeholder count and trailing
 * tile are fixed when it is built, so a change in either replaces the model through rebuildGrid(),
 * and update() must then fill the new one. The add actions take indexes into the lists that
 * update() stored last, and meet in addAppFlow().
 */
#include "common_code/src/screens/apps/apps_screen.h"

#include <cmath>

#include "common_code/src/providers/installed_apps.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/tags.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/apps/add_app_popup.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/widgets/json_variant.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

// The filters in the constructor look up "tags" and "hostCount" in this map, so they depend on the
// key names toJson() writes.
QVariant AppVariant(const api::App& app) { return widgets::JsonToVariant(app.toJson()); }

widgets::ItemList AppVariants(const std::vector<api::App>& apps) {
  widgets::ItemList out;
  for (const auto& app : apps) out.push_back(AppVariant(app));
  return out;
}

}  // namespace

AppsScreen::AppsScreen(app::ScreenContext& context)
    : context_(context), logger_(state::namedLogger("AppScreenState")), pull_(new widgets::PullRefresh(this)) {
  tag_filter_ = new widgets::TagFilterModel(
      [](const QVariant& item) -> std::optional<widgets::Tags> {
        // An app without the key yields nullopt, while one with an empty list yields an empty set
        // of tags; the filter model receives the two as different answers.
        const QVariant tags = item.toMap().value(QStringLiteral("tags"));
        if (!tags.isValid()) return std::nullopt;
        widgets::Tags out;
        for (const QVariant& tag : tags.toList()) out.push_back(tag.toString().toStdString());
        return out;
      },
      this);
  // The same rule as ShownInAppsTab, on the variant form: a missing hostCount converts to 0 and
  // hides the app, 1 shows it.
  tag_filter_->setItemFilter([](const QVariant& item) {
    return item.toMap().value(QStringLiteral("hostCount")).toLongLong() > 0;
  });
  // The callbacks capture the container instead of the screen, so it has to outlive the models
  // that hold them.
  state::ProviderContainer* container = &context_.container;
  tag_filter_->setOnTagsChanged([container](const widgets::Tags& tags) {
    try {
      (void)container->readNotifier(providers::initialAppTagsProvider).saveTags(tags);
    } catch (const std::exception& e) {
      state::namedLogger("AppScreenState")->info("Tags not saved: {}", e.what());
    }
  });
  error_model_ = new widgets::ErrorViewModel(
      [container] { container->invalidate(providers::appListProvider); }, this);
  installed_error_model_ = new widgets::ErrorViewModel(
      [container] { container->invalidate(providers::appModelProvider); }, this);
  // The new value is ignored because update() reads every provider again, so the order in which
  // they report does not matter.
  auto on_change = [this](const auto&) { update(); };
  subscriptions_.push_back(context_.container.listen(providers::permissionsProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::appListProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::allAppTagsProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::initialAppTagsProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::appModelProvider, on_change));
  // update() dereferences grid_, so a grid has to exist first.
  rebuildGrid();
  update();
}

AppsScreen::~AppsScreen() = default;

void AppsScreen::rebuildGrid() {
  // Deferred deletion keeps the old model alive until control returns to the event loop, after
  // gridChanged() has announced its successor.
  if (grid_) grid_->deleteLater();
  grid_ = new widgets::LoadingListModel(
      {.placeholderCount = placeholder_count_, .showTrailingTile = can_manage_, .grid = true}, this);
  tag_filter_->attach(grid_);
  emit gridChanged();
}

void AppsScreen::update() {
  const auto permissions = context_.container.read(providers::permissionsProvider);
  const bool can_manage = permissions && permissions->canManageApps.value_or(false);
  can_create_hosts_ = permissions && permissions->canCreateHosts.value_or(false);
  // Done before the items are set below, so a replaced grid is filled in the same pass.
  if (can_manage != can_manage_) {
    can_manage_ = can_manage;
    rebuildGrid();
  }

  const auto installed = context_.container.read(providers::appModelProvider);
  installed_.clear();
  // A list that still carries an error is not used: unless isError() holds, that case falls
  // through to "loading".
  if (installed.isError()) {
    installed_phase_ = QStringLiteral("failed");
  } else if (const auto* list = installed.valueOrNull(); list && !installed.hasError()) {
    installed_ = *list;
    installed_phase_ = installed_.empty() ? QStringLiteral("none") : QStringLiteral("grid");
  } else {
    installed_phase_ = QStringLiteral("loading");
  }

  const auto apps = context_.container.read(providers::appListProvider);
  widgets::ItemState items = widgets::ItemState::loading();
  std::optional<widgets::ItemState> extra;
  suggestions_.clear();
  if (apps.isError()) {
    items = widgets::ItemState::error(apps.errorOrNull());
    extra = items;
  } else if (apps.isLoading() || !apps.valueOrNull()) {
    extra = widgets::ItemState::loading();
  } else {
    const std::vector<api::App>& list = *apps.valueOrNull();
    items = widgets::ItemState::data(AppVariants(list));
    // Relies on installed_ having been refreshed above. With Notes and Zed installed and Notes in
    // the workspace, only Zed is suggested; an empty workspace gets no suggestions, as
    // emptyState() offers the installed apps.
    if (!list.empty()) suggestions_ = SuggestedApps(installed_, list);
    extra = widgets::ItemState::data(AppVariants(suggestions_));
  }
  // Clearing the stored list too makes addSuggested() reject any index for a user who may not
  // manage apps.
  if (!can_manage_) {
    suggestions_.clear();
    extra.reset();
  }

  const auto all_tags = context_.container.read(providers::allAppTagsProvider);
  tag_filter_->setAvailableTags(all_tags);
  const auto active = context_.container.read(providers::initialAppTagsProvider);
  tag_filter_->setActiveTags(active.valueOrNull() ? *active.valueOrNull() : widgets::Tags{});

  grid_->setItems(std::move(items));
  grid_->setExtraItems(std::move(extra));
  grid_->update();
  emit changed();
}

// The keys are present in every phase, but only "grid" fills them: 7 installed apps at width 500
// give 3 columns and 2 apps. The apps are the first of installed_ in order, so their positions are
// valid for addInstalled().
QVariantMap AppsScreen::emptyState() const {
  QVariantMap out{{"installed", installed_phase_}, {"columns", 1}, {"apps", QVariantList{}},
                  {"showConfigure", false}};
  if (installed_phase_ != QStringLiteral("grid")) return out;
  const EmptyStateGrid grid = EmptyStateGridFor(static_cast<int>(installed_.size()), width_);
  QVariantList apps;
  for (int i = 0; i < grid.shown && i < static_cast<int>(installed_.size()); ++i) {
    apps.push_back(AppVariant(installed_[static_cast<size_t>(i)]));
  }
  out["columns"] = grid.columns;
  out["apps"] = apps;
  // A narrow view may have room for no app at all: one installed app at width 287 gives an empty
  // list, and this stays false.
  out["showConfigure"] = !apps.isEmpty();
  return out;
}

// Created on first use and kept, with this screen as parent to delete it. If creation returns
// null, the next call tries again.
QVariantMap AppsScreen::accountIcon() {
  if (!account_icon_) {
    app::ScreenSpec spec = app::FindScreen("AccountIcon");
    account_icon_ = spec.create(context_, {});
    if (account_icon_) account_icon_->setParent(this);
    account_icon_view_ = spec.view;
  }
  return {{"view", account_icon_view_}, {"screen", QVariant::fromValue<QObject*>(account_icon_.data())}};
}

void AppsScreen::setAvailableWidth(double width) {
  // NaN differs even from itself and would pass the second test; converting a non-finite quotient
  // to int below would be undefined.
  if (!std::isfinite(width) || width == width_) return;
  width_ = width;
  wide_ = width >= 600;
  // Rounded up so that a partly visible column counts: 500 / 144 is about 3.5 and gives 4. Width 0
  // still gives 1.
  const int count = std::max(1, static_cast<int>(std::ceil(width / kAppTileWidth)));
  if (count != placeholder_count_) {
    placeholder_count_ = count;
    rebuildGrid();
    update();
    return;
  }
  // The column count of emptyState() and wide_ can change even when the placeholder count does
  // not. The branch above needs no signal of its own, since update() emits it.
  emit changed();
}

void AppsScreen::refresh() { context_.container.invalidate(providers::appListProvider); }

void AppsScreen::pullRefresh() {
  pull_->run([this] { return context_.container.refresh(providers::appListProvider); });
}

void AppsScreen::openApp(const QString& id) {
  if (id.isEmpty()) return;
  // Encoding keeps the id within one route segment: "a b/c" becomes "/apps/a%20b%2Fc".
  context_.navigator.push(QStringLiteral("/apps/") + EncodedId(id.toStdString()));
}

void AppsScreen::addApp() { addAppFlow(std::nullopt); }

void AppsScreen::addSuggested(int index) {
  if (index < 0 || index >= static_cast<int>(suggestions_.size())) return;
  addAppFlow(suggestions_[static_cast<size_t>(index)]);
}

void AppsScreen::addInstalled(int index) {
  if (index < 0 || index >= static_cast<int>(installed_.size())) return;
  addAppFlow(installed_[static_cast<size_t>(index)]);
}

void AppsScreen::configureStreaming() {
  RunHostingSetup(context_, QPointer<QObject>(this), HostingBarSetupOptions(context_, false, can_create_hosts_));
}

// Step one picks a computer. Step two opens the edit dialog filled with the given app, or, without
// one, the popup that loads that computer's apps.
void AppsScreen::addAppFlow(std::optional<api::App> app) {
  HostSelectOptions options;
  options.title = QStringLiteral("Add app");
  options.steps = 2;
  options.description = QStringLiteral("Choose a workspace computer to stream the new app from: ");
  options.onlyEditable = true;
  options.allowSetupNew = can_create_hosts_;
  options.emptyText = QStringLiteral(
      "No available computers found.\nNo computers are available to assign this app, and you don't "
      "have permission to add one. Please contact an administrator for assistance.");
  // The callbacks run after this function has returned, so they hold their own copy of the
  // context.
  app::ScreenContext ctx = context_;
  options.onSetupNewComputer = [ctx](HostResult done) mutable {
    AddEditHostOptions add;
    add.isFlowStep = true;
    add.offerStreaming = true;
    ShowAddEditHostDialog(ctx, std::move(add), std::move(done));
  };
  QPointer<AppsScreen> self(this);
  ShowHostSelectPopup(ctx, std::move(options), [self, ctx, app](std::optional<api::Host> host) mutable {
    if (!host || !host->id) return;
    state::namedLogger("AppScreenState")->info("Computer selected");
    // The screen may be destroyed while the popup is open; the flow then ends here.
    if (!self) return;
    const std::string host_id = *host->id;
    if (!app) {
      ShowLoadingAddAppPopup(ctx, {.hostId = host_id, .steps = 2, .closeOnExistingApp = true});
      return;
    }
    AddEditAppOptions edit;
    edit.app = app;
    state::ProviderContainer* container = &ctx.container;
    // Saves the app as edited in the dialog, not the one it was opened with.
    edit.onSave = [container, host_id](api::App edited) {
      return AddAppToHost(*container, host_id, std::move(edited));
    };
    ShowAddEditAppShortcutDialog(ctx, std::move(edit));
  });
}

}  // namespace velmora::screens
