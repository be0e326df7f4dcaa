#include "common_code/src/providers/installed_apps.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

#include "common_code/src/providers/native_channel.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"

namespace velmora::providers {

using state::AsyncValue;
using state::Ref;
using state::Task;
using toolkit::EncodableValue;

const state::AsyncNotifierProvider<AppModelNotifier> appModelProvider("appModelProvider");

namespace {

// The JSON form of a channel value; none for a map whose keys are not all
// strings.
std::optional<api::Json> toJson(const EncodableValue& value) {
  if (value.IsNull()) return api::Json(nullptr);
  if (const auto* v = value.GetIf<bool>()) return api::Json(*v);
  if (const auto* v = value.GetIf<std::int64_t>()) return api::Json(*v);
  if (const auto* v = value.GetIf<double>()) return api::Json(*v);
  if (const auto* v = value.GetIf<std::string>()) return api::Json(*v);
  if (const auto* list = value.GetIf<toolkit::EncodableList>()) {
    api::Json out = api::Json::array();
    for (const auto& item : *list) {
      auto json = toJson(item);
      if (!json) return std::nullopt;
      out.push_back(std::move(*json));
    }
    return out;
  }
  if (const auto* map = value.GetIf<toolkit::EncodableMap>()) {
    api::Json out = api::Json::object();
    for (const auto& [key, item] : *map) {
      const auto* name = key.GetIf<std::string>();
      auto json = toJson(item);
      if (!name || !json) return std::nullopt;
      out[*name] = std::move(*json);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<toolkit::EventSubscription> EventChannelService::listenToAppEvents(OnEvent onEvent) {
  auto* messenger = workspaceStateSettings().messenger;
  if (!messenger) return nullptr;
  toolkit::EventChannel channel(messenger, kAppEventChannelName);
  return channel.Listen({}, [onEvent = std::move(onEvent)](const toolkit::StreamEvent& event) {
    if (event.kind != toolkit::StreamEvent::Kind::kEvent) return;
    const auto* map = event.value.GetIf<toolkit::EncodableMap>();
    if (!map || !toolkit::IsStringKeyedMap(event.value)) {
      spdlog::warn("Installed-app event is not a map: {}", toolkit::ToDebugString(event.value));
      return;
    }
    AppEvent copy;
    for (const auto& [key, value] : *map) copy.emplace(*key.GetIf<std::string>(), value);
    onEvent(std::move(copy));
  });
}

AppModelNotifier::AppModelNotifier() : logger_(state::namedLogger("AppModelNotifier")) {}

Task<std::vector<api::App>> AppModelNotifier::build(Ref ref) {
  // Events go through the container's loop; once it has gone they are
  // dropped, and the subscription goes with this notifier.
  post_ = ref.container().poster();
  listen();
  return Task<std::vector<api::App>>::FromValue({});
}

void AppModelNotifier::listen() {
  // Dropping the old subscription first ends its scan (the plug-in stops
  // listening), so the new one scans from the beginning.
  subscription_.reset();
  auto post = post_;
  subscription_ = EventChannelService::listenToAppEvents([this, post](AppEvent event) {
    post([this, event = std::move(event)]() mutable { onEvent(std::move(event)); });
  });
  if (!subscription_) logger_->warn("No native side: installed apps are not listed");
}

void AppModelNotifier::rescan() {
  // Before the first build there is nothing to scan again: the build listens.
  if (!post_) return;
  listen();
}

void AppModelNotifier::onEvent(AppEvent event) {
  // The plug-in's "id" is its command; an app that is not stored yet has
  // no id.
  event.erase("id");
  api::Json fields = api::Json::object();
  for (const auto& [key, value] : event) {
    auto json = toJson(value);
    if (!json) {
      logger_->warn("Installed app not readable: field {}", key);
      return;
    }
    fields[key] = std::move(*json);
  }
  auto app = api::App::fromJson(fields);
  if (!app) {
    logger_->warn("Installed app not readable: {}", app.error());
    return;
  }
  // Not awaited: it completes at once when the list is loaded.
  (void)addApp(std::move(app).value());
}

Task<void> AppModelNotifier::addApp(api::App app) {
  std::vector<api::App> apps = co_await future();
  const bool listed = std::any_of(apps.begin(), apps.end(), [&](const api::App& held) {
    return held.name == app.name && held.cmd == app.cmd;
  });
  if (listed) co_return;
  apps.push_back(std::move(app));
  setState(AsyncValue<std::vector<api::App>>::data(std::move(apps)));
}

}  // namespace velmora::providers
