/*
 * Scans for installed games and applications on a worker thread and sends each find to the
 * listener on the interface thread. OnListen() stores the sink and queues RunScan(), which goes
 * through the Steam bridge and then WalkApplications(), posting each visible application back to
 * the interface's task runner. A token made for each scan ties the two sides together: the worker
 * reads it to stop early, and the posted tasks check it so that results of a cancelled or replaced
 * scan are dropped. RunScan() is static and works on copies, so it touches no plug-in member from
 * the worker.
 */
#include "apps/gamelist_plugin/gamelist_plugin.h"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "apps/gamelist_plugin/desktop_entry.h"

namespace gamelist {

namespace fs = std::filesystem;
using toolkit::EncodableMap;

namespace {

// Bounds the walk of an application folder; real trees are shallow.
constexpr int kMaxFolderDepth = 16;

// Unset and empty variables look the same to the caller, and both lead to the defaults.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// Calls `report` with each visible desktop entry under `folder`, in name
// order, depth first. Hidden names (a leading dot) are neither reported nor
// entered; linked folders are not entered. Returns false when cancelled.
bool WalkApplications(const fs::path& folder, int depth, const ScanCancelToken& token,
                      const std::function<void(const fs::path&)>& report) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;  // missing or unreadable: nothing here
  std::vector<fs::directory_entry> entries;
  // increment() with an error code is used because ++ would throw. A failure part way ends the
  // listing, and the entries gathered until then are still walked.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // The file system gives no fixed order; sorting makes the order of events repeatable. Folders
  // are sorted among the files, so "sub" is entered after "nameless.desktop" is reported.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    if (token.cancelled) return false;
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code status_ec;
    // This looks at a link itself, not its target, so a linked folder is no directory here and
    // cannot lead the walk into a loop. A link to a regular ".desktop" file still passes the
    // checks below, which follow it.
    fs::file_status own = fs::symlink_status(entry.path(), status_ec);
    if (status_ec) continue;
    if (fs::is_directory(own)) {
      // The walk starts at depth 0, so folders up to 16 levels down are entered. Deeper ones are
      // skipped without ending the walk; false comes only from a cancelled token.
      if (depth < kMaxFolderDepth && !WalkApplications(entry.path(), depth + 1, token, report)) {
        return false;
      }
      continue;
    }
    if (entry.path().extension() != ".desktop") continue;
    if (!fs::is_regular_file(entry.path(), status_ec) || status_ec) continue;
    report(entry.path());
  }
  return true;
}

}  // namespace

InstalledAppPlaces DefaultInstalledAppPlaces() {
  InstalledAppPlaces places;
  std::string home = Env("HOME");
  for (const char* candidate :
       {"/.local/share/Steam", "/.steam/steam", "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    if (!home.empty() && IsDirectory(home + candidate)) {
      places.steam_folder = home + candidate;
      break;
    }
  }
  std::string data_home = Env("XDG_DATA_HOME");
  // Without HOME and XDG_DATA_HOME there is no user folder, and only the system folders are
  // scanned.
  if (data_home.empty() && !home.empty()) data_home = home + "/.local/share";
  if (!data_home.empty()) places.application_folders.push_back(data_home + "/applications");
  std::string data_dirs = Env("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::stringstream dirs(data_dirs);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // "/a::/b" splits into three pieces; the empty one would otherwise become "/applications" at
    // the root.
    if (!dir.empty()) places.application_folders.push_back(dir + "/applications");
  }
  return places;
}

// The thread starts at once and uses the other members, so thread_ has to stay the last one
// declared.
SerialWorker::SerialWorker() : thread_([this] { Run(); }) {}

// The flag is set under the mutex so that Run() cannot miss it between testing its condition and
// going to sleep. The worker must not destroy itself from one of its own tasks, as a thread cannot
// join itself.
SerialWorker::~SerialWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SerialWorker::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Run() and WaitUntilIdle() sleep on the same condition variable, so waking just one could wake
  // the wrong one.
  cv_.notify_all();
}

void SerialWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the task being run has already been taken out, and busy_ stands
  // for it.
  cv_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void SerialWorker::Run() {
  pthread_setname_np(pthread_self(), "gamelist_scan");
  // Scanning is background work: below the interface's priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping with nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    // Runs unlocked, so a task may call Post() and others can queue meanwhile. An exception
    // leaving it would end the process, which is why ScanInstalledApps() catches everything in its
    // task.
    task();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

std::shared_ptr<GamelistPlugin> GamelistPlugin::RegisterWithRegistrar(
    toolkit::PluginRegistrar* registrar, PlacesProvider places) {
  toolkit::Messenger* messenger = registrar->messenger();
  // Shared ownership is needed: ScanInstalledApps() calls weak_from_this(), which gives an empty
  // pointer for an object no shared_ptr holds, and application events would then be dropped.
  auto plugin =
      std::make_shared<GamelistPlugin>(messenger->shared_task_runner(), std::move(places));
  plugin->method_channel_ = std::make_unique<toolkit::MethodChannel>(messenger, kMethodChannelName);
  plugin->event_channel_ = std::make_unique<toolkit::EventChannel>(messenger, kEventChannelName);
  // The plug-in owns the method channel, so a strong pointer in the channel's handler could keep
  // the plug-in alive for ever.
  std::weak_ptr<GamelistPlugin> weak = plugin;
  plugin->method_channel_->SetMethodCallHandler(
      [weak](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
        if (auto self = weak.lock()) {
          self->HandleMethodCall(call, std::move(result));
        } else {
          result->NotImplemented();
        }
      });
  plugin->event_channel_->SetStreamHandler(plugin);
  plugin->steam_parser_->set_delegate(plugin);
  registrar->AddPlugin(plugin);
  return plugin;
}

GamelistPlugin::GamelistPlugin(std::shared_ptr<toolkit::TaskRunner> ui_task_runner,
                               PlacesProvider places)
    : ui_task_runner_(std::move(ui_task_runner)),
      places_(std::move(places)),
      steam_parser_(std::make_shared<SteamParserBridge>(ui_task_runner_)) {}

// worker_ is the last member, so it is destroyed first and finishes its queue before joining.
// Cancelling beforehand lets a running scan stop at its next check instead of holding up the
// destructor.
GamelistPlugin::~GamelistPlugin() {
  if (scan_) scan_->cancelled = true;
  steam_parser_->Cancel();
}

void GamelistPlugin::HandleMethodCall(const toolkit::MethodCall&,
                                      std::unique_ptr<toolkit::MethodResult> result) {
  result->NotImplemented();
}

std::optional<toolkit::StreamHandlerError> GamelistPlugin::OnListen(
    const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> events) {
  event_sink_ = std::move(events);
  ScanInstalledApps();
  return std::nullopt;
}

std::optional<toolkit::StreamHandlerError> GamelistPlugin::OnCancel(const toolkit::EncodableValue&) {
  event_sink_.reset();
  if (scan_) scan_->cancelled = true;
  steam_parser_->Cancel();
  return std::nullopt;
}

// Comparing pointers tells one scan from another, so a late result of an earlier scan is refused
// even while a new one is running.
bool GamelistPlugin::IsCurrent(const std::shared_ptr<ScanCancelToken>& token) const {
  return token && token == scan_ && !token->cancelled;
}

void GamelistPlugin::OnAppParsed(const std::string&, const std::string& name,
                                 const std::string& cmd, const std::string& store,
                                 const std::string& icon_url) {
  SendEvent(EncodableMap{
      {"name", name}, {"cmd", cmd}, {"id", cmd}, {"store", store}, {"iconUrl", icon_url}});
}

void GamelistPlugin::SendEvent(EncodableMap event) {
  if (event_sink_) event_sink_->Success(std::move(event));
}

void GamelistPlugin::ScanInstalledApps() {
  // A scan still running belongs to an earlier listening: stop it, so that
  // only this scan reports.
  if (scan_) scan_->cancelled = true;
  // A fresh token rather than a cleared flag: the earlier scan still holds its own and must go on
  // seeing it as cancelled.
  auto token = std::make_shared<ScanCancelToken>();
  scan_ = token;
  std::weak_ptr<GamelistPlugin> weak = weak_from_this();
  std::shared_ptr<SteamParserBridge> bridge = steam_parser_;
  std::shared_ptr<toolkit::TaskRunner> ui = ui_task_runner_;
  PlacesProvider places_provider = places_;
  worker_.Post([weak, token, bridge, ui, places_provider] {
    // Nothing thrown on the worker may end the app: a failed scan is logged
    // and ends there, with what it has already reported.
    try {
      RunScan(weak, token, bridge, ui, places_provider);
    } catch (const std::exception& e) {
      spdlog::error("Installed-apps scan failed: {}", e.what());
    } catch (...) {
      spdlog::error("Installed-apps scan failed");
    }
  });
}

void GamelistPlugin::RunScan(const std::weak_ptr<GamelistPlugin>& weak,
                             const std::shared_ptr<ScanCancelToken>& token,
                             const std::shared_ptr<SteamParserBridge>& bridge,
                             const std::shared_ptr<toolkit::TaskRunner>& ui,
                             const PlacesProvider& places_provider) {
  {
    // A scan cancelled while it waited in the queue ends here, before the disk is touched.
    if (token->cancelled) return;
    InstalledAppPlaces places = places_provider();
    if (!places.steam_folder.empty()) bridge->Parse(places.steam_folder, token);
    for (const std::string& folder : places.application_folders) {
      if (token->cancelled) return;
      bool completed = WalkApplications(folder, 0, *token, [&](const fs::path& path) {
        DesktopEntry entry = ReadDesktopEntry(path.string());
        if (entry.hidden) return;
        EncodableMap event{{"name", ValidUtf8OrEmpty(entry.name)},
                           {"cmd", ValidUtf8OrEmpty(path.string())},
                           {"id", ValidUtf8OrEmpty(path.string())}};
        // The check is made when the task runs, not when it is posted, since listening may end in
        // between. `mutable` lets the map be moved out of the lambda.
        ui->PostTask([weak, token, event = std::move(event)]() mutable {
          auto self = weak.lock();
          if (self && self->IsCurrent(token)) self->SendEvent(std::move(event));
        });
      });
      // False means cancelled; a missing folder counts as completed, so the next one is still
      // scanned.
      if (!completed) return;
    }
  }
}

}  // namespace gamelist
