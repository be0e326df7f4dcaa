/*
 * Runs the top of the interface: it turns the sign-in state into one of three gates, makes or
 * drops the sign-in screen to match, and mounts the navigator only behind the "routed" gate. Key
 * presses, links and window close requests enter here and mostly end in a navigator call. A link's
 * workspace takes a slower path than its page: it waits for sign-in, then for the workspace list,
 * and is set only if the list holds it. The close guard reads process-wide hooks, so these may be
 * set before or after the object is made.
 */
#include "common_code/src/app/main_app.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>

#include <spdlog/logger.h>

#include <algorithm>

#include "common_code/src/app/close_guard_dialog.h"
#include "common_code/src/app/window_title_bar.h"
#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/login_screen/login_screen_view.h"
#include "common_code/src/widgets/snack_bar.h"
#include "common_code/theme/theme_colors.h"
#include "platform/state/named_logger.h"

namespace velmora::app {
namespace {

// Built on first use, so the hooks can be set before a MainApp exists. They are shared by the
// whole process and outlive each instance.
HostingHooks& Hooks() {
  static HostingHooks hooks;
  return hooks;
}

}  // namespace

// Replaces both hooks at once; passing {} clears them, after which a close request is no longer
// questioned.
void MainApp::setHostingHooks(HostingHooks hooks) { Hooks() = std::move(hooks); }
bool MainApp::hasHostingHooks() { return static_cast<bool>(Hooks().running); }

MainApp::MainApp(state::ProviderContainer& container, platform::WindowManager& windows,
                 QObject* parent)
    : QObject(parent),
      container_(container),
      windows_(windows),
      logger_(state::namedLogger("AppState")),
      navigator_(new AppNavigator(container, this)) {
  theme_ = new theme::ThemeColors(container_, this);
  title_bar_ = new WindowTitleBar(container_, *navigator_, windows_, this);
  windows_.addListener(this);
  // The value handed to the listener is ignored: updateGate reads the provider itself, so the
  // first call below and later changes take the same path.
  auth_subscription_ = container_.listen(
      login::authStateProvider, [this](const state::AsyncValue<login::AuthState>&) { updateGate(); });
  updateGate();
}

// The window manager was given a plain pointer to this object, so it must be taken back before the
// object goes.
MainApp::~MainApp() { windows_.removeListener(this); }

QObject* MainApp::themeObject() { return theme_; }
QObject* MainApp::titleBarObject() { return title_bar_; }

// Works out the gate from the sign-in state and applies it. The order is fixed: login screen,
// navigator, waiting workspace, then the signal, so views that react to gateChanged find
// everything in place.
void MainApp::updateGate() {
  const auto value = container_.read(login::authStateProvider);
  QString next;
  // Loading is tested before error and value: a first load shows "loading", while a refresh must
  // not throw the user off the current page.
  if (value.isLoading() && (!value.isRefreshing())) {
    next = QStringLiteral("loading");
  } else if (value.isLoading()) {
    next = gate_;  // a plain refresh keeps what was shown
  } else if (value.hasError() || !value.valueOrNull() || !value.valueOrNull()->sub) {
    // An error, no value, or a value without a sub all count as signed out.
    next = QStringLiteral("login");
  } else {
    next = QStringLiteral("routed");
  }
  // An unchanged gate does nothing, which keeps refreshes from emitting the signal. The exception
  // is "login" without its screen, which still has to be made.
  if (next == gate_ && (next != QStringLiteral("login") || login_screen_)) return;
  gate_ = next;
  if (gate_ == QStringLiteral("login")) {
    if (!login_screen_) login_screen_ = new screens::LoginScreenView(container_, this);
  } else if (login_screen_) {
    // Deleted from the event loop, so a method of the screen that is still running can return. The
    // pointer is cleared by hand because QPointer resets only on destruction, and loginScreen()
    // must already give null when the signal goes out.
    login_screen_->deleteLater();
    login_screen_ = nullptr;
  }
  navigator_->setMounted(gate_ == QStringLiteral("routed"));
  if (gate_ == QStringLiteral("routed") && pending_workspace_) {
    // Copied and cleared first: the call takes a reference, and it may store a waiting workspace
    // again, which a later reset would lose.
    std::string id = *pending_workspace_;
    pending_workspace_.reset();
    handleWorkspaceSwitch(id);
  }
  emit gateChanged();
}

// Key releases and other keys are left alone. The repeat flag goes on to the navigator, which
// decides what a held key does.
bool MainApp::handleKey(std::uint64_t logicalKey, bool keyDown, bool repeat) {
  if (!keyDown) return false;
  if (logicalKey != kLogicalKeyEscape && logicalKey != kLogicalKeyGamepadB) return false;
  return navigator_->back(repeat);
}

void MainApp::watchKeys(QQuickWindow* window) {
  // The window's root item is the last stop of a key event that no item
  // inside (a page, a dialog, a tooltip in the overlay) has taken: the back
  // handling is the fallback, not the first in line.
  if (window) window->contentItem()->installEventFilter(this);
}

bool MainApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      auto* root = qobject_cast<QQuickItem*>(watched);
      QQuickWindow* window = root ? root->window() : nullptr;
      // Auto-repeat is excluded so that holding Enter does not press a button again and again.
      if (!key->isAutoRepeat() && window && PressOnEnter(window->activeFocusItem(), nullptr)) {
        event->accept();
        return true;
      }
      // Enter with nothing to press goes on as unhandled and never reaches the back handling
      // below.
      return QObject::eventFilter(watched, event);
    }
    // The gamepad's B arrives as the Back key (see the gamepad wiring).
    const std::uint64_t logical = key->key() == Qt::Key_Escape ? kLogicalKeyEscape
                                  : key->key() == Qt::Key_Back ? kLogicalKeyGamepadB
                                                               : 0;
    // Zero stands for any key that is not a back key.
    if (logical != 0) {
      try {
        if (handleKey(logical, true, key->isAutoRepeat())) {
          event->accept();
          return true;
        }
      } catch (const std::exception& e) {
        // The exception is stopped here because Qt does not support exceptions leaving an event
        // handler; the key then counts as not handled.
        logger_->error("Back handling failed: {}", e.what());
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

void MainApp::handleUri(const std::string& uri) {
  const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("velmora")) {
    logger_->info("Ignored link: not a link of this app");
    return;
  }
  const std::string host = url.host().toStdString();
  // These two hosts are dropped whatever path follows them.
  if (host == "callback" || host == "logout") return;
  std::vector<std::string> segments;
  if (!host.empty()) segments.push_back(host);
  for (const QString& part : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts)) {
    segments.push_back(part.toStdString());
  }
  if (segments.empty()) return;
  // The workspace part: the segment after the first "workspaces".
  auto at = std::find(segments.begin(), segments.end(), "workspaces");
  if (at != segments.end()) {
    if (at + 1 != segments.end()) {
      // Must come before the erase, since the argument refers to an element of the vector.
      handleWorkspaceSwitch(*(at + 1));
      segments.erase(at, at + 2);
    } else {
      segments.erase(at);
    }
  }
  // A link with only a workspace part leaves the current page as it is.
  if (segments.empty()) return;
  std::string location;
  for (const auto& s : segments) location += "/" + s;
  logger_->info("Following link to {}", location);
  // A link that leads to no page of the app: the home page shows (the
  // router's rule), and the user is told why.
  const std::optional<RouteMatch> match = MatchLocation(location);
  if (match && match->redirected) {
    widgets::SnackBarMessenger::instance().show(QStringLiteral("Page not found: %1").arg(QString::fromStdString(location)));
  }
  navigator_->follow(QString::fromStdString(location));
}

// Only one workspace waits at a time: a newer link overwrites the pending id and replaces the
// running check.
void MainApp::handleWorkspaceSwitch(const std::string& workspaceId) {
  const auto auth = container_.read(login::authStateProvider);
  if (!auth.valueOrNull() || !auth.valueOrNull()->sub) {
    // Checked against the user's workspaces once somebody has signed in.
    pending_workspace_ = workspaceId;
    return;
  }
  const auto current = container_.read(providers::currentWorkspaceProvider);
  if (current.valueOrNull() && *current.valueOrNull() == workspaceId) return;
  // Checked against the signed-in user's workspace list as soon as it has
  // loaded (an empty list may be the one from before the sign-in: wait on).
  workspace_check_ = container_.listen(
      providers::workspaceListProvider,
      [this, workspaceId](const state::AsyncValue<std::vector<api::Workspace>>& value) {
        // A list still loading with neither data nor error is waited out; the next change calls
        // the listener again.
        if (!value.isData() && !value.isError()) return;
        // Posted: the subscription is closed from outside the listener.
        QMetaObject::invokeMethod(this, [this, workspaceId] { checkAndSwitch(workspaceId); },
                                  Qt::QueuedConnection);
      },
      /*fireImmediately=*/true);
}

// Runs from the event loop, so the list is read afresh: it may have changed since the call was
// posted. Returning with workspace_check_ still set means wait on; clearing it means this link is
// settled.
void MainApp::checkAndSwitch(const std::string& workspaceId) {
  try {
    const auto value = container_.read(providers::workspaceListProvider);
    if (value.isLoading()) return;
    if (value.hasError()) {
      workspace_check_ = {};
      logger_->info("Link not followed: the workspace list is not available");
      return;
    }
    const auto& workspaces = *value.valueOrNull();
    if (workspaces.empty()) return;
    workspace_check_ = {};
    const bool known = std::any_of(workspaces.begin(), workspaces.end(),
                                   [&](const api::Workspace& w) { return w.id == workspaceId; });
    if (!known) {
      logger_->info("Link not followed: the workspace is not one of the user's");
      return;
    }
    // Read again, as the current workspace may have changed while the list loaded.
    const auto now = container_.read(providers::currentWorkspaceProvider);
    if (now.valueOrNull() && *now.valueOrNull() == workspaceId) return;
    container_.readNotifier(providers::currentWorkspaceProvider).setCurrent(workspaceId);
  } catch (const std::exception& e) {
    logger_->error("Workspace switch failed: {}", e.what());
  }
}

void MainApp::closeWindow() {
  // The prevention has to be lifted first, or the close would be held back like the user's own
  // request.
  windows_.setPreventClose(false);
  windows_.close();
}

// closing_ is true from the first request until the question is answered, so further requests are
// dropped. Each way out, exceptions included, must reset it, or the window could no longer be
// closed.
void MainApp::onWindowClose() {
  if (closing_) return;
  closing_ = true;
  try {
    const auto& hooks = Hooks();
    // A missing hook counts as not hosting.
    const bool running = hooks.running && hooks.running(container_);
    if (!running) {
      closeWindow();
      closing_ = false;
      return;
    }
    // Without a mounted navigator there is nowhere to show the question, so the window closes
    // unasked.
    if (!navigator_->mounted()) {
      logger_->info("Context null on close");
      closeWindow();
      closing_ = false;
      return;
    }
    auto stop = hooks.stop;
    auto* dialog = new CloseGuardDialog(stop ? std::function<state::Task<void>()>(
                                                   [this, stop] { return stop(container_); })
                                             : nullptr);
    // The answer can arrive after this object is gone; the guarded pointer turns that into no
    // action.
    QPointer<MainApp> self(this);
    auto handle = navigator_->showDialog(
        QStringLiteral("CloseGuardDialog"), AppView("CloseGuardDialog.qml"), dialog, true,
        [self](std::optional<QVariant> answer) {
          if (!self) return;
          self->closing_ = false;
          // Only an answer of true closes the window. A dismissed dialog gives no value and keeps
          // it open.
          if (answer && answer->toBool()) self->closeWindow();
        });
    if (!handle) {
      closing_ = false;
      return;
    }
    dialog->setHandle(handle);
  } catch (const std::exception& e) {
    closing_ = false;
    logger_->error("Close request failed: {}", e.what());
  }
}

}  // namespace velmora::app
