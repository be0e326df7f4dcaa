// The installed-apps plug-in: whenever the interface listens on the event
// channel "gamelist_plugin_event_channel", it scans Steam's libraries, then
// the application folders, and sends one map per game or application found:
// "name", "cmd", "id" (equal to "cmd") and, for games, "store" and "iconUrl".
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/gamelist_plugin/steam_parser_bridge.h"
#include "platform/toolkit/event_channel.h"
#include "platform/toolkit/method_channel.h"
#include "platform/toolkit/plugin_registry.h"

namespace gamelist {

// Where a scan looks: the Steam folder, then the application folders in order.
struct InstalledAppPlaces {
  std::string steam_folder;
  std::vector<std::string> application_folders;
};

// From the environment: the first existing of "~/.local/share/Steam",
// "~/.steam/steam" and the Flatpak Steam folder; the user's XDG applications
// folder, then each system one.
InstalledAppPlaces DefaultInstalledAppPlaces();

// One background thread running tasks in order, at low priority.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();  // runs what is queued, then joins
  void Post(std::function<void()> task);
  // Blocks until every task posted so far has run.
  void WaitUntilIdle();

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class GamelistPlugin : public toolkit::Plugin,
                       public toolkit::StreamHandler,
                       public ParserBridgeDelegate,
                       public std::enable_shared_from_this<GamelistPlugin> {
 public:
  static constexpr char kMethodChannelName[] = "gamelist_plugin";
  static constexpr char kEventChannelName[] = "gamelist_plugin_event_channel";

  using PlacesProvider = std::function<InstalledAppPlaces()>;

  static std::shared_ptr<GamelistPlugin> RegisterWithRegistrar(
      toolkit::PluginRegistrar* registrar, PlacesProvider places = DefaultInstalledAppPlaces);

  GamelistPlugin(std::shared_ptr<toolkit::TaskRunner> ui_task_runner, PlacesProvider places);
  ~GamelistPlugin() override;

  // Every call on the method channel.
  void HandleMethodCall(const toolkit::MethodCall& call,
                        std::unique_ptr<toolkit::MethodResult> result);

  std::optional<toolkit::StreamHandlerError> OnListen(
      const toolkit::EncodableValue& arguments, std::unique_ptr<toolkit::EventSink> events) override;
  std::optional<toolkit::StreamHandlerError> OnCancel(const toolkit::EncodableValue& arguments) override;

  void OnAppParsed(const std::string& id, const std::string& name, const std::string& cmd,
                   const std::string& store, const std::string& icon_url) override;

  // Blocks until the worker has nothing left to do (tests).
  void WaitUntilIdle() { worker_.WaitUntilIdle(); }

 private:
  void ScanInstalledApps();
  // The scan itself, on the worker.
  static void RunScan(const std::weak_ptr<GamelistPlugin>& weak,
                      const std::shared_ptr<ScanCancelToken>& token,
                      const std::shared_ptr<SteamParserBridge>& bridge,
                      const std::shared_ptr<toolkit::TaskRunner>& ui,
                      const PlacesProvider& places_provider);
  void SendEvent(toolkit::EncodableMap event);
  // Interface thread: the scan is still the current one and not cancelled.
  bool IsCurrent(const std::shared_ptr<ScanCancelToken>& token) const;

  std::shared_ptr<toolkit::TaskRunner> ui_task_runner_;
  PlacesProvider places_;
  std::unique_ptr<toolkit::EventSink> event_sink_;
  std::shared_ptr<ScanCancelToken> scan_;
  std::shared_ptr<SteamParserBridge> steam_parser_;
  std::unique_ptr<toolkit::MethodChannel> method_channel_;
  std::unique_ptr<toolkit::EventChannel> event_channel_;
  SerialWorker worker_;
};

}  // namespace gamelist
