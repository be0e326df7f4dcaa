/*
 * Mirrors three providers (the permissions, the host list and one host's app list) into the phase,
 * app list and editable flag that the UI binds to. A change in any of them runs update(), which
 * works out the whole state again and emits changed(). User actions name an app by its index in
 * the cached list: launch() hands over to the connect dialog, while remove() asks the app list's
 * notifier and leaves the cache to the next update().
 */
#include "common_code/src/screens/apps/host_app_library.h"
#include "common_code/src/screens/hosts/connect_dialog.h"

#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/apps/add_app_popup.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "common_code/src/widgets/json_variant.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

HostAppLibrary::HostAppLibrary(app::ScreenContext& context, std::string hostId)
    : context_(context), host_id_(std::move(hostId)) {
  // The callback captures this; subscriptions_ is the last member declared, so it is destroyed
  // before the state that update() writes.
  auto on_change = [this](const auto&) { update(); };
  subscriptions_.push_back(context_.container.listen(providers::permissionsProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::hostListProvider, on_change));
  subscriptions_.push_back(context_.container.listen(providers::hostAppListProvider(host_id_), on_change));
  // Fills the state from the current values, so the getters need not wait for a first change.
  update();
}

void HostAppLibrary::update() {
  const auto hosts = context_.container.read(providers::hostListProvider);
  // Cleared first, so a host that has left the list, or a list in error, ends with no host:
  // editable_ turns false and launch() shows the permissions dialog.
  host_.reset();
  if (const auto* list = hosts.valueOrNull(); list && !hosts.hasError()) {
    for (const auto& host : *list) {
      if (host.id == host_id_) host_ = host;
    }
  }
  const auto permissions = context_.container.read(providers::permissionsProvider);
  const bool can_manage = permissions && permissions->canManageApps.value_or(false);
  editable_ = can_manage && host_ && host_->canEdit.value_or(false);
  const auto value = context_.container.read(providers::hostAppListProvider(host_id_));
  // Loading is tested first, so a reload reports "loading" even if an older value exists. apps_
  // then keeps its former content, which apps() hides until the phase is "loaded" again.
  if (value.isLoading()) {
    phase_ = QStringLiteral("loading");
  } else if (value.hasError() || !value.valueOrNull()) {
    phase_ = QStringLiteral("failed");
  } else {
    phase_ = QStringLiteral("loaded");
    apps_ = *value.valueOrNull();
  }
  emit changed();
}

QVariantList HostAppLibrary::apps() const {
  QVariantList out;
  if (phase_ != QStringLiteral("loaded")) return out;
  for (const auto& app : apps_) out.push_back(widgets::JsonToVariant(app.toJson()));
  return out;
}

int HostAppLibrary::columnsFor(double width) const { return LibraryColumns(width); }

void HostAppLibrary::launch(int index) {
  // With three apps, indexes 0 to 2 pass; -1 and 3 are ignored.
  if (phase_ != QStringLiteral("loaded") || index < 0 || index >= static_cast<int>(apps_.size())) return;
  const api::App& app = apps_[static_cast<size_t>(index)];
  if (host_ && host_->canConnect.value_or(false) && app.id) {
    api::Host host = *host_;
    host.id = host_id_;
    PressToConnect(this, presses_, *app.id, context_.navigator, host, *app.id);
  } else {
    context_.navigator.showDialog("ConnectPermissionsDialog", {}, true);
  }
}

void HostAppLibrary::remove(int index) {
  if (!editable_ || index < 0 || index >= static_cast<int>(apps_.size())) return;
  // A copy, not a reference: a list change during the removal can run update(), which replaces
  // apps_.
  const std::optional<std::string> id = apps_[static_cast<size_t>(index)].id;
  if (!id) return;
  try {
    (void)context_.container.readNotifier(providers::hostAppListProvider(host_id_)).removeResource(*id);
  } catch (const std::exception& e) {
    state::namedLogger("HostAppLibrary")->info("Removing failed: {}", e.what());
  }
}

void HostAppLibrary::addApp() {
  if (!editable_) return;
  ShowLoadingAddAppPopup(context_, {.hostId = host_id_, .steps = 0, .closeOnExistingApp = false});
}

void HostAppLibrary::goBack() { context_.navigator.pop(); }

}  // namespace velmora::screens
