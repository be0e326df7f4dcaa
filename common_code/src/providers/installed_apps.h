// The applications and games found on this computer, as the installed-apps
// plug-in reports them over its event channel.
#pragma once

#include <spdlog/logger.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "platform/state/provider.h"
#include "platform/toolkit/encodable_value.h"
#include "platform/toolkit/event_channel.h"

namespace velmora::providers {

// One installed app or game as the plug-in sends it.
using AppEvent = std::map<std::string, toolkit::EncodableValue>;

// The listener of the plug-in's event channel. Listening makes the plug-in
// scan; the events arrive on the interface thread in the plug-in's order.
class EventChannelService {
 public:
  using OnEvent = std::function<void(AppEvent)>;

  // Each event that is a map with string keys reaches `onEvent`; any other
  // event is logged and skipped. Null without a configured messenger.
  static std::unique_ptr<toolkit::EventSubscription> listenToAppEvents(OnEvent onEvent);
};

// Found apps in the order of arrival, each (name, command) once. A build
// (the first watch, an invalidation) starts empty and listens afresh, so
// the plug-in scans again.
class AppModelNotifier : public state::AsyncNotifier<std::vector<api::App>> {
 public:
  AppModelNotifier();
  state::Task<std::vector<api::App>> build(state::Ref ref) override;
  // Appended unless an app with the same name and command is listed.
  state::Task<void> addApp(api::App app);
  // Listens afresh, keeping the apps listed: the plug-in scans this
  // computer again, and what was installed since is appended.
  void rescan();

 private:
  void listen();
  void onEvent(AppEvent event);

  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<toolkit::EventSubscription> subscription_;
  std::function<void(std::function<void()>)> post_;
};

extern const state::AsyncNotifierProvider<AppModelNotifier> appModelProvider;

}  // namespace velmora::providers
