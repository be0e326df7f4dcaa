/*
 * Runs the real desktop window inside the test process and drives it as a user would, against
 * local fake servers and a scripted background service. Constructing UiApp points the environment
 * at a temporary folder and those servers; Start builds the delegate and the window, and Stop
 * takes both down while storage, servers and recorded calls stay for a restart. Lookups walk the
 * visible item tree, input is sent to the window as events, and the waiting helpers run the event
 * loop on the calling thread. State shared with native callbacks sits behind mutexes.
 */
#include "tests/support/ui/ui_fixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <thread>

#include "apps/desktop_app/app_delegate.h"
#include "apps/desktop_app/generated_plugin_registrant.h"
#include "tests/support/ui/scripted_app_events.h"
#include "apps/desktop_app/main_app_window.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/login/token_set.h"
#include "tests/support/xvfb/screenshot.h"
#include "velmora/app.h"

namespace velmora::test {

bool ScriptedDiscoveryClient::StartDiscovery(const std::string& host_token, bool auto_start,
                                             CodeCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("startDiscovery");
    last_host_token_ = host_token;
    last_auto_start_ = auto_start;
    // An empty answer from the resolver keeps the host id set before. The resolver runs with
    // mutex_ held, so it must not call back into this client.
    if (resolver_) {
      if (std::string id = resolver_(host_token); !id.empty()) host_id_ = id;
    }
    state_ = 1;
  }
  // Called after the lock is released, so the completion may ask this client something else, such
  // as its status, without deadlocking.
  completion(1);
  return true;
}

bool ScriptedDiscoveryClient::StopDiscovery(CodeCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("stopDiscovery");
    state_ = 0;
  }
  completion(1);
  return true;
}

bool ScriptedDiscoveryClient::GetDiscoveryStatus(StatusCompletion completion) {
  // Both values are copied under one lock, so the state and the host id reported together also
  // belong together, even if SetStatus runs on another thread meanwhile.
  int state;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("getDiscoveryStatus");
    state = state_;
    id = host_id_;
  }
  completion(1, state, id);
  return true;
}

namespace {
// A viewer without a process: it runs until the test ends it.
class ScriptedViewer : public desktop_app::ViewerProcess {
 public:
  // The viewer shares ownership of the flag instead of pointing at the client, so it can still be
  // asked whether it runs after the client is gone.
  explicit ScriptedViewer(std::shared_ptr<std::atomic<bool>> running) : running_(std::move(running)) {}
  bool IsRunning() const override { return *running_; }
  int Pid() const override { return 0; }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
};
}  // namespace

std::unique_ptr<desktop_app::ViewerProcess> ScriptedDiscoveryClient::StartSession(
    const std::string& session_id, const std::string& session_token, const std::string& app_id) {
  // What decides the outcome is copied under the lock and used after it, so a launcher may be slow
  // or call this client back. The call is recorded first, whatever is returned.
  SessionLauncher launcher;
  std::shared_ptr<std::atomic<bool>> running;
  bool stay_open = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("startSession " + session_id + " " + app_id);
    started_sessions_.push_back({session_id, session_token, app_id});
    launcher = session_launcher_;
    running = viewers_running_;
    stay_open = viewers_stay_open_;
  }
  // A launcher takes precedence over viewers_stay_open_; its result is passed on as it is, null
  // included.
  if (launcher) return launcher({session_id, session_token, app_id});
  if (!stay_open) return nullptr;
  return std::make_unique<ScriptedViewer>(running);
}

void ScriptedDiscoveryClient::SetViewersStayOpen(bool stay_open) {
  std::lock_guard lock(mutex_);
  viewers_stay_open_ = stay_open;
}

void ScriptedDiscoveryClient::SetSessionLauncher(SessionLauncher launcher) {
  std::lock_guard lock(mutex_);
  session_launcher_ = std::move(launcher);
}

// Viewers started so far hold the old flag, which turns false, while later ones get a fresh flag
// that is true. Start A, call EndViewers, start B: A reports that it has ended and B that it runs.
void ScriptedDiscoveryClient::EndViewers() {
  std::lock_guard lock(mutex_);
  *viewers_running_ = false;
  viewers_running_ = std::make_shared<std::atomic<bool>>(true);
}

int ScriptedDiscoveryClient::brought_forward() const {
  std::lock_guard lock(mutex_);
  return brought_forward_;
}

void ScriptedDiscoveryClient::RecordBroughtForward() {
  std::lock_guard lock(mutex_);
  ++brought_forward_;
}

std::vector<ScriptedDiscoveryClient::StartedSession> ScriptedDiscoveryClient::started_sessions() const {
  std::lock_guard lock(mutex_);
  return started_sessions_;
}

void ScriptedDiscoveryClient::SetStatus(int state, std::string host_id) {
  std::lock_guard lock(mutex_);
  state_ = state;
  host_id_ = std::move(host_id);
}

std::vector<std::string> ScriptedDiscoveryClient::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string ScriptedDiscoveryClient::last_host_token() const {
  std::lock_guard lock(mutex_);
  return last_host_token_;
}

void ScriptedDiscoveryClient::SetTokenResolver(std::function<std::string(const std::string&)> resolver) {
  std::lock_guard lock(mutex_);
  resolver_ = std::move(resolver);
}

bool ScriptedDiscoveryClient::last_auto_start() const {
  std::lock_guard lock(mutex_);
  return last_auto_start_;
}

void EnsureUiApplication() {
  // Qt allows one application object per process, so every UiApp after the first reuses it.
  if (QCoreApplication::instance()) return;
  // A platform chosen beforehand is kept, for example xcb for X screenshots; the software renderer
  // below is set regardless.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  // QGuiApplication keeps referring to argc and argv for as long as it lives, which is beyond this
  // call, so they have to be static.
  static int argc = 1;
  static char name[] = "Velmora";
  static char* argv[] = {name, nullptr};
  auto* app = new QGuiApplication(argc, argv);
  app->setApplicationName("Velmora");
  // Otherwise closing a test's last window could quit the application object that later tests in
  // the process still use.
  app->setQuitOnLastWindowClosed(false);
}

UiApp::UiApp()
    : backend_(FakeBackend::Options{}),
      discovery_(std::make_shared<ScriptedDiscoveryClient>()),
      launcher_(std::make_shared<platform::RecordingUrlLauncher>(
          [this](const std::string& url) { browser_.Open(url); })),
      storage_(std::make_shared<platform::MemorySecureStorage>()) {
  // Everything the app keeps goes to this test's folder.
  setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  // Environment variables belong to the whole process; the overwrite flag of 1 lets each new UiApp
  // replace the folders and addresses left by the one before.
  setenv("XDG_CACHE_HOME", dir_.File("cache-root").c_str(), 1);
  setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1);
  setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
  setenv("VELMORA_BACKEND_URL", backend_.base_url().c_str(), 1);
  setenv("VELMORA_IDENTITY_URL", identity_.base_url().c_str(), 1);
  identity_.SetClaims({{"sub", "user-1"}, {"name", "Ann"}, {"email", "ann@example.test"}});
  EnsureUiApplication();
}

UiApp::~UiApp() {
  // The window goes first, so that it starts no further browser visit; the browser is then joined
  // while the fake servers, which are members, still exist.
  Stop();
  browser_.Join();
}

std::string UiApp::PreferencesFile() const { return dir_.File("config") + "/Velmora/preferences.json"; }

void UiApp::SetCapturePermissions(bool screen_capture, bool accessibility) {
  SetCapturePermissions(desktop_app::CapturePermissions{screen_capture, accessibility});
}

void UiApp::SetCapturePermissions(const desktop_app::CapturePermissions& permissions) {
  // The native callback made in Start reads the permissions under this same mutex, so a change
  // while the app runs counts from the next check.
  std::lock_guard lock(native_->mutex);
  native_->permissions = permissions;
}

void UiApp::SeedSampleWorkspace() {
  // The returned id ties the other records to this workspace. The two computers cover both cases,
  // one online and open to connections and one offline, and member "m-1" is the one the
  // permissions name.
  const std::string ws = backend_.AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
  backend_.SetPermissions(ws, {{"isOwner", true},
                               {"workspaceId", ws},
                               {"workspaceName", "Studio"},
                               {"memberId", "m-1"},
                               {"memberName", "Ann"}});
  backend_.AddHost(ws, {{"id", "h-1"}, {"name", "Desk"}, {"online", true}, {"canConnect", true}});
  backend_.AddHost(ws, {{"id", "h-2"}, {"name", "Couch"}, {"online", false}});
  backend_.AddApp(ws, {{"id", "a-1"}, {"name", "Editor"}, {"cmd", "editor.desktop"}});
  backend_.AddMember(ws, {{"id", "m-1"}, {"name", "Ann"}, {"roles", Json::array({"owner"})}});
}

void UiApp::StoreSignIn() {
  const auto issued = identity_.IssueTokens();
  // The tokens come from the fake identity server and name its own token endpoint. Their expiry
  // lies thirty minutes ahead, far beyond the default waits of this fixture.
  login::TokenSet set{issued.access_token, issued.refresh_token, issued.id_token,
                      identity_.token_endpoint(), {"openid", "email"},
                      login::Clock::now() + std::chrono::minutes(30)};
  storage_->write(login::kCredentialsKey, login::WriteCredentialsRecord(set));
}

void UiApp::Start(const Options& options) {
  // Starting twice replaces the running window. storage_ is not cleared, so a sign-in kept there
  // carries over to the new start.
  Stop();
  options_ = options;
  // The home page's update check stays on loopback unless a test points it
  // at its own feed (port 9: nobody listens, the check ends at once).
  setenv("VELMORA_UPDATE_URL", "http://127.0.0.1:9", /*overwrite=*/0);
  if (options.signed_in) StoreSignIn();

  desktop_app::NativeServices services;
  services.discovery = options.discovery_client ? options.discovery_client : discovery_;
  // Holds the shared script rather than this object, so the callback stays valid for as long as
  // the native side keeps it.
  services.check_capture_permissions = [native = native_] {
    std::lock_guard lock(native->mutex);
    return native->permissions;
  };
  // Counted; a real viewer's window is brought forward too.
  services.bring_viewer_forward = [discovery = discovery_](int pid) {
    discovery->RecordBroughtForward();
    desktop_app::BringWindowsOfProcessForward(pid);
  };
  delegate_ = std::make_shared<desktop_app::AppDelegate>(services);
  // The screens' tests do not depend on this machine's desktop settings.
  window_ = std::make_unique<desktop_app::MainAppWindow>("appmenu:minimize,maximize,close");
  window_->set_delegate(delegate_.get());
  AppOptions app_options;
  app_options.storage = storage_;
  app_options.launcher = launcher_;
  app_options.log_folder = LogFolder();
  app_options.arguments = options.arguments;
  auto app_events = options.app_events;
  window_->AwakeFromNib(AppEntrypoint(app_options), [app_events](toolkit::ViewController* registry) {
    // The order matters: the scripted stream attaches last, so that its handler replaces the real
    // plug-in's on the same channel. The lambda's own copy of app_events keeps the object alive
    // until it is attached.
    desktop_app::RegisterGeneratedPlugins(registry);
    if (app_events) app_events->Attach(registry->RegistrarForPlugin("ScriptedAppEvents")->messenger());
  });
  delegate_->ApplicationDidFinishLaunching(window_.get());
  // The interface comes up through the event loop, so this runs the loop until the window shows
  // and the main app exists, before the size is set.
  WaitUntil([&] { return window_->isVisible() && main_app() != nullptr; });
  Resize(options.width, options.height);
}

void UiApp::Stop() {
  if (!window_) return;
  // The window holds only a raw pointer to the delegate, so it is detached before either is
  // destroyed and hiding the window no longer reaches the delegate.
  window_->set_delegate(nullptr);
  window_->hide();
  window_.reset();
  delegate_.reset();
  // Lets events and deferred deletions left by the closed window finish before the caller goes on.
  Pump(std::chrono::milliseconds(20));
}

bool UiApp::running() const { return window_ != nullptr; }
QQuickWindow* UiApp::window() const { return window_.get(); }
app::MainApp* UiApp::main_app() const { return CurrentMainApp(); }
state::ProviderContainer* UiApp::container() const { return CurrentContainer(); }

bool UiApp::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Calling processEvents by hand does not carry out deleteLater requests, so they are delivered
    // here; otherwise removed items could linger in the tree.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Tested before the deadline, so even a zero timeout gets one round of events and one check.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void UiApp::Pump(std::chrono::milliseconds duration) {
  // The condition never holds, so the loop runs for the whole duration and its false result means
  // nothing.
  WaitUntil([] { return false; }, duration);
}

QQuickItem* UiApp::FindIn(QQuickItem* item, const QString& name) const {
  // An invisible item ends the search of its whole subtree, so a namesake on a hidden page is
  // passed over. Otherwise the search goes depth first with the parent before its children, and
  // the outermost match on a branch wins.
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = FindIn(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* UiApp::Find(const std::string& object_name) const {
  if (!window_) return nullptr;
  return FindIn(window_->contentItem(), QString::fromStdString(object_name));
}

bool UiApp::WaitForItem(const std::string& object_name, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Find(object_name) != nullptr; }, timeout);
}

bool UiApp::WaitForGone(const std::string& object_name, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Find(object_name) == nullptr; }, timeout);
}

namespace {

void CollectTexts(QQuickItem* item, QStringList& out) {
  if (!item || !item->isVisible()) return;
  const QVariant text = item->property("text");
  // An item's own text does not stop the descent: an item with text "Save" that holds a visible
  // label "Save" adds it twice, parent first.
  if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()) {
    out << text.toString();
  }
  for (QQuickItem* child : item->childItems()) CollectTexts(child, out);
}

}  // namespace

std::string UiApp::Text(const std::string& object_name) const {
  QQuickItem* item = Find(object_name);
  if (!item) return {};
  const QVariant text = item->property("text");
  // A "text" property decides even when it is empty; only items without one are searched inside. A
  // plain column with the labels "A" and "B" gives "A\nB".
  if (text.isValid() && text.canConvert<QString>()) return text.toString().toStdString();
  QStringList texts;
  CollectTexts(item, texts);
  return texts.join('\n').toStdString();
}

bool UiApp::WaitForText(const std::string& object_name, const std::string& text,
                        std::chrono::milliseconds timeout) {
  // The whole text has to match. Waiting for an empty text also succeeds when the item is not
  // shown, because Text returns empty then too.
  return WaitUntil([&] { return Text(object_name) == text; }, timeout);
}

bool UiApp::Enabled(const std::string& object_name) const {
  QQuickItem* item = Find(object_name);
  return item && item->isEnabled();
}

bool UiApp::Click(const std::string& object_name) {
  // Pumping below can delete the item; QPointer turns null then, where a plain pointer would
  // dangle.
  QPointer<QQuickItem> item = Find(object_name);
  if (!item) return false;
  // A control can still be moving into place (a list that has just loaded
  // above it, a page or popup opening), most of all on a busy machine: the
  // click goes where it rests, as a person's would.
  auto centre = [&] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  QPointF at = centre();
  // The item counts as resting once two samples, at least 20 ms apart, agree: centres at y 300,
  // 310 and 310 lead to a click at 310. If it is still moving after two seconds, the click goes to
  // the last position sampled.
  while (std::chrono::steady_clock::now() < deadline) {
    Pump(std::chrono::milliseconds(20));
    if (!item) return false;
    const QPointF now = centre();
    if (now == at && item->isVisible()) break;
    at = now;
  }
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
  Pump(std::chrono::milliseconds(10));
  return true;
}

bool UiApp::DoubleClick(const std::string& object_name) {
  QQuickItem* item = Find(object_name);
  if (!item) return false;
  // The position is read once, without the settling loop of Click, so the item should already be
  // at rest.
  const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseDClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre);
  Pump(std::chrono::milliseconds(10));
  return true;
}

bool UiApp::Drag(const std::string& object_name, int dx, int dy) {
  QQuickItem* item = Find(object_name);
  if (!item) return false;
  const QPoint from = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, from);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps the rounding from adding up: a dx of 15 gives 1, 3, 4 and
    // so on up to exactly 15, the point of release. The small moves let the interface follow the
    // drag as a gesture rather than one jump.
    QTest::mouseMove(window_.get(), from + QPoint(dx * i / kSteps, dy * i / kSteps), 16);
    Pump(std::chrono::milliseconds(5));
  }
  QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, dy));
  Pump(std::chrono::milliseconds(10));
  return true;
}

std::string UiApp::PullShowsIndicatorUntilReloaded(const std::string& list, const std::string& indicator,
                                                   const std::string& path) {
  auto gets = [&] {
    size_t n = 0;
    for (const auto& r : backend_.requests()) n += r.method == "GET" && r.path == path;
    return n;
  };
  if (!WaitForItem(list)) return list + " is not shown";
  // Held before the pull, so the reload cannot end before the indicator has been looked at.
  backend_.Script("GET", path, {.times = 1, .held = true});
  // Loads made earlier are in the request log too, so only a rise above this count shows that the
  // pull fetched something.
  const size_t before = gets();
  if (Visible(indicator)) return indicator + " shows before the pull";
  Drag(list, 0, 200);
  if (!WaitUntil([&] { return gets() > before; })) return "the pull on " + list + " fetched nothing";
  if (!Visible(indicator)) return indicator + " does not show while the reload runs";
  // Looks again after a pause, to catch an indicator that leaves on a timer of its own instead of
  // waiting for the answer.
  Pump(std::chrono::milliseconds(200));
  if (!Visible(indicator)) return indicator + " went before the reload ended";
  backend_.ReleaseHeld();
  if (!WaitForGone(indicator)) return indicator + " stays after the reload";
  return {};
}

void UiApp::Type(const std::string& text) {
  for (const QChar ch : QString::fromStdString(text)) {
    // The key code is 0 and only the text is filled in, so this suits text fields, not handlers
    // that compare key codes; PressKey does the reverse. The window passes the events to whichever
    // item has the focus, so click a field first.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(window_.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(window_.get(), &release);
  }
  Pump(std::chrono::milliseconds(10));
}

void UiApp::PressKey(int qt_key, bool auto_repeat) {
  // The flag marks both press and release, as for a key held down.
  QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, QString(), auto_repeat);
  QCoreApplication::sendEvent(window_.get(), &press);
  QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, QString(), auto_repeat);
  QCoreApplication::sendEvent(window_.get(), &release);
  Pump(std::chrono::milliseconds(10));
}

void UiApp::Resize(int width, int height) {
  window_->resize(width, height);
  // The content item takes on the new size only as events are handled, so positions read before
  // this wait could belong to the old layout.
  WaitUntil([&] {
    return window_->contentItem()->width() == width && window_->contentItem()->height() == height;
  });
  Pump(std::chrono::milliseconds(20));
}

// Without a window the image is null, which makes SaveScreenshot return false.
QImage UiApp::Grab() const { return window_ ? window_->grabWindow() : QImage(); }

bool UiApp::SaveScreenshot(const std::string& png_path) const { return Grab().save(QString::fromStdString(png_path), "PNG"); }

bool UiApp::SaveXScreenshot(const std::string& display, const std::string& png_path) {
  const auto shot = CaptureXWindow(display, "Velmora");
  if (!shot) return false;
  // The line length is given because the pixels are packed, three bytes each: a width of 5 means
  // 15 bytes a line, where QImage would otherwise expect lines padded to 16. The image only refers
  // to the pixels, so shot has to outlive it.
  QImage image(shot->rgb.data(), shot->width, shot->height, shot->width * 3, QImage::Format_RGB888);
  return image.save(QString::fromStdString(png_path), "PNG");
}

std::string UiApp::Dump() const {
  if (!window_) return "(no window)";
  QStringList texts;
  CollectTexts(window_->contentItem(), texts);
  return texts.join(" | ").toStdString();
}

bool UiApp::SignInThroughBrowser() {
  if (!WaitForItem("signInButton")) return false;
  if (!Click("signInButton")) return false;
  // Allows more than the usual twenty seconds, since this one wait covers the whole trip through
  // the browser and back.
  return WaitForItem("mainScaffold", std::chrono::seconds(30));
}

std::string UiApp::TopPage() const {
  app::MainApp* app = main_app();
  if (!app) return {};
  const auto stack = app->navigator().routeStack();
  if (stack.empty()) return {};
  std::string out = stack.back().page;
  // Parameters become part of the name: a page "Host" with id "h-1" reads "Host id=h-1", and
  // WaitForTopPage needs that full string.
  for (const auto& [key, value] : stack.back().params) out += " " + key + "=" + value;
  return out;
}

bool UiApp::WaitForTopPage(const std::string& page, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return TopPage() == page; }, timeout);
}

}  // namespace velmora::test
