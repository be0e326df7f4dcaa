/*
 * Turns the container's providers into the properties and models that the Computers tab's view
 * reads. Each subscription ends in one of the private update methods, which read the providers
 * afresh and then fill the list model and tag filter or recompute this computer's header. The
 * model and its filter are replaced as a pair when the layout, the placeholder count or the right
 * to create computers changes. User actions go the other way, through the navigator, the dialogs
 * or a provider's notifier, and their results come back through the subscriptions.
 */
#include "common_code/src/screens/hosts/hosts_screen.h"

#include <QUrl>

#include <cmath>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/tags.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/widgets/json_variant.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

namespace {
auto Logger() { return state::namedLogger("HostsScreen"); }

// An item without a "tags" entry yields no value at all, which keeps it distinct from an item
// whose tag list is empty.
widgets::TagFilterModel::TagsOf HostTagsOf() {
  return [](const QVariant& item) -> std::optional<widgets::Tags> {
    const QVariant tags = item.toMap().value(QStringLiteral("tags"));
    if (!tags.isValid()) return std::nullopt;
    widgets::Tags out;
    for (const QVariant& t : tags.toList()) out.push_back(t.toString().toStdString());
    return out;
  };
}
}  // namespace

int HostGridPlaceholderCount(double width) {
  const double count = std::ceil((width - 16) / (kHostTileMaxWidth + kHostTileSpacing));
  // Width 224 gives (224 - 16) / 208 = 1 and width 225 just over 1, so 2. Widths of 16 and below
  // give zero or less and fall back to 1. NaN and infinity do too, since casting them to int is
  // undefined.
  return count >= 1 && std::isfinite(count) ? static_cast<int>(count) : 1;
}

QVariant HostToVariant(const api::Host& host) {
  QVariantMap map = widgets::JsonToVariant(host.toJson()).toMap();
  // Inserted after the conversion, so it replaces any "title" the JSON itself carries. An empty
  // name counts as no name.
  map.insert(QStringLiteral("title"),
             QString::fromStdString(host.name && !host.name->empty() ? *host.name : "Computer"));
  return map;
}

bool ShowThisComputerArea(bool canCreateHosts, const std::vector<api::Host>* loaded) {
  if (canCreateHosts) return true;
  if (!loaded) return false;
  for (const auto& host : *loaded) {
    if (host.canDeploy.value_or(false)) return true;
  }
  return false;
}

// The model and filter are built before the subscriptions, whose callbacks fill them. The closing
// updateRegistered() gives the header its first state without waiting for a change.
HostsScreen::HostsScreen(app::ScreenContext& context, QObject* parent)
    : QObject(parent),
      context_(context),
      error_model_(new widgets::ErrorViewModel(
          [&container = context.container] { container.invalidate(providers::hostListProvider); }, this)),
      checker_(context, this) {
  rebuildModel();
  // New computers only refill the existing model; changed() is needed as well because
  // showThisComputer() depends on the list.
  hosts_sub_ = context_.container.listen(providers::hostListProvider, [this](const auto&) {
    updateItems();
    emit changed();
  });
  tags_sub_ = context_.container.listen(providers::allHostTagsProvider, [this](const auto&) { updateTags(); });
  active_tags_sub_ =
      context_.container.listen(providers::initialHostTagsProvider, [this](const auto&) { updateTags(); });
  registered_sub_ = context_.container.listen(providers::registeredHostProvider,
                                              [this](const auto&) { updateRegistered(); });
  elsewhere_sub_ = context_.container.listen(providers::hostingElsewhereProvider,
                                             [this](const auto&) { updateRegistered(); });
  // The trailing tile is fixed when a model is made, so a changed right to create computers needs
  // a new model.
  permissions_sub_ = context_.container.listen(providers::permissionsProvider, [this](const auto&) {
    rebuildModel();
    emit changed();
  });
  updateRegistered();
}

HostsScreen::~HostsScreen() = default;

bool HostsScreen::canCreateHosts() const {
  const auto& permissions = context_.container.read(providers::permissionsProvider);
  return permissions && permissions->canCreateHosts.value_or(false);
}

// Count, trailing tile and layout are constructor options of the model, so a change in one of them
// means a new model and filter. With none changed, the current pair stays and no signal goes out.
void HostsScreen::rebuildModel() {
  // The list layout uses a fixed count, so resizing within it does not replace the model.
  const int count = grid_layout_ ? placeholder_count_ : kHostListPlaceholders;
  const bool trailing = canCreateHosts();
  if (model_ && model_trailing_ == trailing &&
      model_->placeholderCount() == count &&
      model_grid_ == grid_layout_) {
    return;
  }
  widgets::LoadingListModel* old_model = model_;
  widgets::TagFilterModel* old_filter = filter_;
  model_ = new widgets::LoadingListModel(
      {.placeholderCount = count, .showTrailingTile = trailing, .grid = grid_layout_}, this);
  model_grid_ = grid_layout_;
  model_trailing_ = trailing;
  filter_ = new widgets::TagFilterModel(HostTagsOf(), this);
  filter_->attach(model_);
  auto& container = context_.container;
  // Captures the container and not the screen, because a save may finish after the screen is gone.
  // Failures, thrown at once or reported by the task, are only logged.
  filter_->setOnTagsChanged([&container](const widgets::Tags& tags) {
    try {
      container.readNotifier(providers::initialHostTagsProvider).saveTags(tags).then([](const auto& t) {
        if (t.failed()) Logger()->info("Saving the tag selection failed: {}", state::describeError(t.error()));
      });
    } catch (const std::exception& e) {
      Logger()->info("Saving the tag selection failed: {}", e.what());
    }
  });
  // The new pair starts empty, so it is filled before modelChanged() makes the view read it.
  updateTags();
  updateItems();
  emit modelChanged();
  // The views drop the old objects with this signal.
  if (old_model) old_model->deleteLater();
  if (old_filter) old_filter->deleteLater();
}

void HostsScreen::updateItems() {
  if (!model_) return;
  const auto hosts = context_.container.read(providers::hostListProvider);
  // Mapping the whole asynchronous value, not just its list, lets the model see loading and error
  // states too.
  model_->setItems(MapAsync<widgets::ItemList>(hosts, [](const std::vector<api::Host>& list) {
    widgets::ItemList out;
    for (const auto& host : list) out.push_back(HostToVariant(host));
    return out;
  }));
}

void HostsScreen::updateTags() {
  if (!filter_) return;
  const auto active = context_.container.read(providers::initialHostTagsProvider);
  const auto* tags = active.valueOrNull();
  // Until the saved selection has a value, the filter gets an empty one.
  filter_->setActiveTags(tags ? *tags : widgets::Tags{});
  filter_->setAvailableTags(context_.container.read(providers::allHostTagsProvider));
}

void HostsScreen::updateRegistered() {
  // Found with this sign-in's workspace and computers, not before them.
  const bool settled = providers::ReadWorkspaceChain(context_.container);
  context_.container.read(providers::hostListProvider);
  const auto value = context_.container.read(providers::registeredHostProvider);
  // Starts from the current value, so the refresh branch below leaves the header unchanged by not
  // assigning.
  QString next = this_computer_;
  if (!settled) {
    next = QStringLiteral("none");
  } else if (value.isLoading()) {
    // A refresh (invalidation) keeps what is shown; a first load or a
    // reload after the computer list changed shows nothing.
    if (!value.isRefreshing()) next = QStringLiteral("none");
  } else if (value.hasError()) {
    next = QStringLiteral("none");
  } else if (const auto* registered = value.valueOrNull(); registered && *registered) {
    next = QStringLiteral("host");
    registered_host_ = (*registered)->host;
    // Kept as an int; hostingStateLabel() and hostingButton() cast it back to the enum.
    registered_state_ = static_cast<int>((*registered)->state);
  } else {
    // Only this branch clears registered_host_. The "none" branches keep the last computer, so its
    // presence alone does not mean that the header shows it.
    next = QStringLiteral("notSet");
    registered_host_.reset();
  }
  elsewhere_text_ = QString::fromStdString(
      providers::HostingElsewhereText(context_.container.read(providers::hostingElsewhereProvider)));
  this_computer_ = next;
  emit changed();
}

bool HostsScreen::showThisComputer() const {
  const auto hosts = context_.container.read(providers::hostListProvider);
  // A list that is loading or failed is passed as null, which leaves the decision to the create
  // right.
  return ShowThisComputerArea(canCreateHosts(), hosts.isData() ? hosts.valueOrNull() : nullptr);
}

QString HostsScreen::registeredName() const {
  return registered_host_ ? QString::fromStdString(registered_host_->name.value_or("")) : QString();
}

QString HostsScreen::hostingStateLabel() const {
  switch (static_cast<providers::RegisteredHostState>(registered_state_)) {
    case providers::RegisteredHostState::running: return QStringLiteral("Running");
    case providers::RegisteredHostState::stopped: return QStringLiteral("Stopped");
    default: return QStringLiteral("Unregistered");
  }
}

// Every state but stopped gives "Stop", the one labelled "Unregistered" included. toggleHosting()
// compares this text to choose its action, so both must change together.
QString HostsScreen::hostingButton() const {
  return static_cast<providers::RegisteredHostState>(registered_state_) ==
                 providers::RegisteredHostState::stopped
             ? QStringLiteral("Start")
             : QStringLiteral("Stop");
}

// Created on the first read and reused afterwards. The QPointer turns null if the object is
// destroyed elsewhere, and the next read then creates another.
QVariantMap HostsScreen::accountIcon() {
  if (!account_icon_) {
    const app::ScreenSpec spec = app::FindScreen("AccountIcon");
    account_icon_ = spec.create(context_, {});
    if (account_icon_) account_icon_->setParent(this);
    account_icon_view_ = spec.view;
  }
  return {{QStringLiteral("view"), account_icon_view_},
          {QStringLiteral("screen"), QVariant::fromValue<QObject*>(account_icon_.data())}};
}

// The two widths cross 600 independently: a 560 wide tab in a 600 wide window is a grid with wide
// false and ceil(544 / 208) = 3 placeholders.
void HostsScreen::setWidths(double tabWidth, double windowWidth) {
  const bool wide = tabWidth >= 600;
  const bool grid = windowWidth >= 600;
  const int count = HostGridPlaceholderCount(tabWidth);
  if (wide == wide_ && grid == grid_layout_ && count == placeholder_count_) return;
  const bool layout = wide != wide_ || grid != grid_layout_;
  wide_ = wide;
  grid_layout_ = grid;
  placeholder_count_ = count;
  // Runs before layoutChanged(), so a view that switches layout already finds the matching model.
  rebuildModel();
  if (layout) emit layoutChanged();
}

void HostsScreen::addHost() {
  AddEditHostOptions options;  // add mode, with "Enable streaming"
  ShowAddEditHostDialog(context_, std::move(options), nullptr);
}

void HostsScreen::refresh() {
  try {
    context_.container.invalidate(providers::hostListProvider);
  } catch (const std::exception& e) {
    Logger()->info("Refresh failed: {}", e.what());
  }
}

void HostsScreen::pullRefresh() {
  pull_->run([this] { return context_.container.refresh(providers::hostListProvider); });
}

// Returns a copy, so the result stays valid when the list is replaced. Computers without an id
// never match.
std::optional<api::Host> HostsScreen::findHost(const std::string& id) const {
  const auto hosts = context_.container.read(providers::hostListProvider);
  if (const auto* list = hosts.valueOrNull()) {
    for (const auto& host : *list) {
      if (host.id && *host.id == id) return host;
    }
  }
  return std::nullopt;
}

void HostsScreen::openHost(const QString& id) {
  const auto host = findHost(id.toStdString());
  // Inactive computers do not open.
  if (!host || !host->active.value_or(false)) return;
  // Encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
  context_.navigator.push(QStringLiteral("/hosts/") + QString::fromUtf8(QUrl::toPercentEncoding(id)));
}

void HostsScreen::deleteHost(const QString& id) {
  const auto host = findHost(id.toStdString());
  // A missing right counts as refused. The id can be dereferenced below because findHost() matched
  // on it.
  if (!host || !host->canDelete.value_or(false)) return;
  ShowDeleteHostDialog(context_, *host->id, host->name.value_or(""));
}

void HostsScreen::setupHosting() {
  HostSelectOptions options;
  options.onlyDeployable = true;
  RunHostingSetup(context_, this, std::move(options));
}

// Uses the stored computer instead of the loaded list, so unlike openHost() it has no check for an
// active one.
void HostsScreen::openRegistered() {
  if (!registered_host_ || !registered_host_->id) return;
  context_.navigator.push(QStringLiteral("/hosts/") +
                          QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*registered_host_->id))));
}

void HostsScreen::setHostingBusy(bool busy) {
  if (busy == hosting_busy_) return;
  hosting_busy_ = busy;
  emit changed();
}

void HostsScreen::toggleHosting() {
  if (hosting_busy_ || this_computer_ != QStringLiteral("host")) return;
  setHostingBusy(true);
  // The task can finish after the screen is destroyed; finish() then does nothing.
  QPointer<HostsScreen> self(this);
  auto finish = [self] {
    if (self) self->setHostingBusy(false);
  };
  auto& container = context_.container;
  // Each path from here must reach finish(), on success, failure or exception, or the button stays
  // disabled. registered_state_ is not touched here: updateRegistered() alone sets it.
  if (hostingButton() == QStringLiteral("Stop")) {
    try {
      container.readNotifier(providers::registeredHostProvider).stopDiscoveryService().then(
          [finish](const state::Task<void>& t) {
            if (t.failed()) Logger()->info("Stopping failed: {}", state::describeError(t.error()));
            finish();
          });
    } catch (const std::exception& e) {
      Logger()->info("Stopping failed: {}", e.what());
      finish();
    }
    return;
  }
  // Unlike the hosting bar's "Start", no start-up question: hosting starts
  // at once and with the system.
  try {
    container.readNotifier(providers::registeredHostProvider)
        .startDiscoveryService(/*autoStart=*/true)
        .then([finish](const state::Task<bool>& t) {
          if (t.failed()) Logger()->info("Starting failed: {}", state::describeError(t.error()));
          finish();
        });
  } catch (const std::exception& e) {
    Logger()->info("Starting failed: {}", e.what());
    finish();
  }
}

}  // namespace velmora::screens
