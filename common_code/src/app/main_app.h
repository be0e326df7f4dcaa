// The root of the interface (the root view's state): the sign-in gate, the
// navigator, the theme, the title bar, the Escape/back key, the window's
// close guard and the deep links. One per process; interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "platform/state/container.h"
#include "platform/state/task.h"
#include "platform/windowmanager/window_manager.h"

namespace spdlog {
class logger;
}
class QQuickWindow;

namespace velmora::theme {
class ThemeColors;
}

namespace velmora::app {

class WindowTitleBar;

// Logical key ids the back handling reacts to.
inline constexpr std::uint64_t kLogicalKeyEscape = 0x10000001b;
inline constexpr std::uint64_t kLogicalKeyGamepadB = 0x200000312;

// What the close guard reads of this computer's hosting; set at start-up by
// whoever holds the hosting state (none: hosting never counts as running).
struct HostingHooks {
  // Whether hosting runs now (a value held, also while reloading, in the
  // running state). Read without waiting.
  std::function<bool(state::ProviderContainer&)> running;
  // Stops hosting through the background service.
  std::function<state::Task<void>(state::ProviderContainer&)> stop;
};

class MainApp : public QObject, public platform::WindowListener {
  Q_OBJECT
  // "loading", "login" or "routed".
  Q_PROPERTY(QString gate READ gate NOTIFY gateChanged)
  Q_PROPERTY(QObject* navigator READ navigatorObject CONSTANT)
  Q_PROPERTY(QObject* theme READ themeObject CONSTANT)
  Q_PROPERTY(QObject* titleBar READ titleBarObject CONSTANT)
  Q_PROPERTY(QObject* loginScreen READ loginScreen NOTIFY gateChanged)
  Q_PROPERTY(int titleBarHeight READ titleBarHeight CONSTANT)
 public:
  static void setHostingHooks(HostingHooks hooks);
  static bool hasHostingHooks();

  MainApp(state::ProviderContainer& container, platform::WindowManager& windows,
          QObject* parent = nullptr);
  ~MainApp() override;

  QString gate() const { return gate_; }
  AppNavigator& navigator() { return *navigator_; }
  QObject* navigatorObject() { return navigator_; }
  QObject* themeObject();
  QObject* titleBarObject();
  QObject* loginScreen() { return login_screen_; }
  int titleBarHeight() const { return 56; }
  bool closing() const { return closing_; }

  // The back handling: a key-down of Escape or the gamepad's B pops the
  // topmost dialog or page; answers whether it was handled.
  bool handleKey(std::uint64_t logicalKey, bool keyDown, bool repeat);
  // Takes the window's Escape and Back key presses that nothing inside
  // handled (the gamepad's B is sent as Back).
  void watchKeys(QQuickWindow* window);

  // One deep link of the app's scheme.
  void handleUri(const std::string& uri);

  // The close guard.
  void onWindowClose() override;

 signals:
  void gateChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateGate();
  void handleWorkspaceSwitch(const std::string& workspaceId);
  void checkAndSwitch(const std::string& workspaceId);
  void closeWindow();

  state::ProviderContainer& container_;
  platform::WindowManager& windows_;
  std::shared_ptr<spdlog::logger> logger_;
  AppNavigator* navigator_;
  theme::ThemeColors* theme_ = nullptr;
  WindowTitleBar* title_bar_ = nullptr;
  QPointer<QObject> login_screen_;
  QString gate_ = QStringLiteral("loading");
  bool closing_ = false;
  // A workspace of a link taken while signed out, checked once signed in.
  std::optional<std::string> pending_workspace_;
  state::Subscription auth_subscription_;
  state::Subscription workspace_check_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::app
