// The UI fixture: the real desktop app (main window, native channel, the
// App module's views) in an offscreen Qt Quick window with the software
// renderer, signed in through the fake identity server against the fake
// backend, with a scripted background-service client behind the native
// channel. Helpers find items by objectName, read their text and enabled
// state, click them with real mouse events, type, and wait for a state.
//
//   UiApp ui;                      // per test
//   ui.backend().AddWorkspace(...);
//   ui.Start();
//   ASSERT_TRUE(ui.WaitForItem("signInButton"));
//   ui.Click("signInButton");
#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop_app/capture_permissions.h"
#include "apps/desktop_app/discovery_client.h"
#include "platform/securestorage/secure_storage.h"
#include "platform/urllauncher/url_launcher.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"
#include "tests/support/fake_identity/fake_identity.h"

class QQuickItem;
class QQuickWindow;

namespace desktop_app {
class AppDelegate;
class MainAppWindow;
}  // namespace desktop_app

namespace velmora::app {
class MainApp;
}
namespace velmora::state {
class ProviderContainer;
}

namespace velmora::test {

// The background service as the native channel sees it: answers at once
// from what the test sets; records what it was asked.
class ScriptedDiscoveryClient : public desktop_app::DiscoveryClient {
 public:
  bool StartDiscovery(const std::string& host_token, bool auto_start, CodeCompletion completion) override;
  bool StopDiscovery(CodeCompletion completion) override;
  bool GetDiscoveryStatus(StatusCompletion completion) override;
  // With SetViewersStayOpen(true), a viewer that runs until EndViewers();
  // otherwise none that can be followed (a viewer that ends at once). With
  // a session launcher set: the launcher's.
  std::unique_ptr<desktop_app::ViewerProcess> StartSession(const std::string& session_id,
                                                           const std::string& session_token,
                                                           const std::string& app_id) override;

  void SetStatus(int state, std::string host_id);
  std::vector<std::string> calls() const;
  // What the last "startDiscovery" was given.
  std::string last_host_token() const;
  // Set: "startDiscovery" hosts as the computer this answers for the token.
  void SetTokenResolver(std::function<std::string(const std::string& token)> resolver);
  bool last_auto_start() const;
  // Every "startSession" in order, with the three strings it was given.
  struct StartedSession {
    std::string session_id, session_token, app_id;
    bool operator==(const StartedSession&) const = default;
  };
  std::vector<StartedSession> started_sessions() const;
  // Set: "startSession" also hands the three strings to this (a real
  // launcher, in whole-system tests), and follows the viewer it returns.
  using SessionLauncher = std::function<std::unique_ptr<desktop_app::ViewerProcess>(const StartedSession&)>;
  void SetSessionLauncher(SessionLauncher launcher);
  void SetViewersStayOpen(bool stay_open);
  // The scripted viewers started so far end, as when their windows close.
  void EndViewers();
  // How often the native side brought a viewer's window forward.
  int brought_forward() const;
  void RecordBroughtForward();

 private:
  mutable std::mutex mutex_;
  int state_ = 0;
  std::string host_id_;
  std::vector<std::string> calls_;
  std::string last_host_token_;
  std::function<std::string(const std::string&)> resolver_;
  bool last_auto_start_ = false;
  std::vector<StartedSession> started_sessions_;
  SessionLauncher session_launcher_;
  std::shared_ptr<std::atomic<bool>> viewers_running_ = std::make_shared<std::atomic<bool>>(true);
  bool viewers_stay_open_ = false;
  int brought_forward_ = 0;
};

// Creates the one application object of the test process (offscreen,
// software renderer, unless DISPLAY-based platform is chosen by the test
// via QT_QPA_PLATFORM before the first call).
void EnsureUiApplication();

class ScriptedAppEvents;

class UiApp {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    // Sign in with an issued token set before the start (no browser).
    bool signed_in = false;
    std::vector<std::string> arguments;  // extra command-line arguments (links)
    // Set: stands in for the installed-apps plug-in's event stream.
    std::shared_ptr<ScriptedAppEvents> app_events;
    // The background-service client the native side uses; none: the
    // scripted one of `discovery()`.
    std::shared_ptr<desktop_app::DiscoveryClient> discovery_client;
  };

  UiApp();
  ~UiApp();
  UiApp(const UiApp&) = delete;
  UiApp& operator=(const UiApp&) = delete;

  FakeBackend& backend() { return backend_; }
  FakeIdentity& identity() { return identity_; }
  TestBrowser& browser() { return browser_; }
  ScriptedDiscoveryClient& discovery() { return *discovery_; }
  platform::RecordingUrlLauncher& launcher() { return *launcher_; }
  const TempDir& dir() const { return dir_; }
  std::string LogFolder() const { return dir_.File("cache"); }
  std::string PreferencesFile() const;
  // What the native side answers "checkCapturePermissions" with (both
  // false unless set).
  void SetCapturePermissions(bool screen_capture, bool accessibility);
  // The whole answer: with the backing named, and whether the desktop asks.
  void SetCapturePermissions(const desktop_app::CapturePermissions& permissions);

  // A sample workspace "ws-1" ("Studio") with two computers, apps and
  // members, owned by the user the fake identity signs in.
  void SeedSampleWorkspace();
  // Stores a valid token set so the next start is signed in.
  void StoreSignIn();

  void Start(const Options& options);
  void Start() { Start(Options{}); }
  // Closes the window and drops the interface, as quitting the app does.
  void Stop();
  void Restart() { Stop(); Start(options_); }
  bool running() const;

  QQuickWindow* window() const;
  app::MainApp* main_app() const;
  state::ProviderContainer* container() const;

  // Runs the event loop until `pred` holds (false after the timeout).
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the event loop for a while (lets pending work settle; never the
  // only synchronisation of a test).
  void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

  // The first visible item with this objectName (popups included), or null.
  QQuickItem* Find(const std::string& object_name) const;
  bool Visible(const std::string& object_name) const { return Find(object_name) != nullptr; }
  bool WaitForItem(const std::string& object_name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool WaitForGone(const std::string& object_name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The item's "text", or the texts of the visible items inside it joined
  // with "\n"; empty when not found.
  std::string Text(const std::string& object_name) const;
  bool WaitForText(const std::string& object_name, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Whether the item and its ancestors are enabled.
  bool Enabled(const std::string& object_name) const;
  // A real left click at the item's centre; false when it is not shown.
  bool Click(const std::string& object_name);
  bool DoubleClick(const std::string& object_name);
  // Presses at the item's centre, moves by (dx, dy) in steps and lets go.
  bool Drag(const std::string& object_name, int dx, int dy);
  // Pulls `list` down past its top while the backend holds the answer to
  // the next GET of `path` (its decoded route): empty when `indicator`
  // shows from the pull until that answer is released and then goes, else
  // what went wrong.
  std::string PullShowsIndicatorUntilReloaded(const std::string& list, const std::string& indicator,
                                              const std::string& path);
  void Type(const std::string& text);
  void PressKey(int qt_key, bool auto_repeat = false);
  void Resize(int width, int height);
  // The rendered window.
  QImage Grab() const;
  bool SaveScreenshot(const std::string& png_path) const;
  // The app's window as an X display shows it (the app runs with the xcb
  // platform on that display, e.g. an XvfbDisplay's), saved as PNG.
  static bool SaveXScreenshot(const std::string& display, const std::string& png_path);
  // The navigator's top page as a placeholder page names it ("Name k=v ..."),
  // whether or not its screen is built; empty while there is none.
  std::string TopPage() const;
  bool WaitForTopPage(const std::string& page,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every visible text of the window, for failure messages.
  std::string Dump() const;

  // The sign-in the login screen starts: waits until the browser has come
  // back and the home page shows.
  bool SignInThroughBrowser();

 private:
  QQuickItem* FindIn(QQuickItem* item, const QString& name) const;

  TempDir dir_{"velmora-ui"};
  FakeBackend backend_;
  FakeIdentity identity_;
  TestBrowser browser_;
  std::shared_ptr<ScriptedDiscoveryClient> discovery_;
  std::shared_ptr<platform::RecordingUrlLauncher> launcher_;
  std::shared_ptr<platform::MemorySecureStorage> storage_;
  struct NativeScript {
    std::mutex mutex;
    desktop_app::CapturePermissions permissions;
  };
  std::shared_ptr<NativeScript> native_ = std::make_shared<NativeScript>();
  Options options_;
  std::shared_ptr<desktop_app::AppDelegate> delegate_;
  std::unique_ptr<desktop_app::MainAppWindow> window_;
};

}  // namespace velmora::test
