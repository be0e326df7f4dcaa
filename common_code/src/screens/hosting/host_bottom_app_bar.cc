/*
 * Keeps the hosting bar's text and button in step with the registered host, and starts, stops or
 * sets up hosting. A timer invalidates the registered-host provider; its subscription then calls
 * update(), which turns the provider's value into the strings the view reads and emits changed().
 * User actions go the other way, through toggle() and runSetup(), to the provider's notifier or a
 * dialog. Both end in callbacks that may outlive the bar, so they hold it by QPointer.
 */
#include "common_code/src/screens/hosting/host_bottom_app_bar.h"

#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

HostBottomAppBar::HostBottomAppBar(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context), checker_(context, this) {
  registered_subscription_ = context_.container.listen(providers::registeredHostProvider,
                                                       [this](const auto&) { update(); });
  // Nothing on the bar is redrawn when the permissions change, so the callback is empty;
  // canCreateHosts() reads the value when a set-up begins.
  permissions_subscription_ = context_.container.listen(
      providers::permissionsProvider, [](const auto&) {});
  elsewhere_subscription_ = context_.container.listen(providers::hostingElsewhereProvider,
                                                      [this](const auto&) { update(); });
  timer_.setInterval(kHostingPollMs);
  connect(&timer_, &QTimer::timeout, this, &HostBottomAppBar::poll);
  timer_.start();
  update();
}

HostBottomAppBar::~HostBottomAppBar() { timer_.stop(); }

void HostBottomAppBar::poll() {
  try {
    // Does not touch the bar's own state: the new value arrives through the listener set in the
    // constructor. If this throws, the bar stays as it was and the next tick, 5 seconds later,
    // tries again.
    context_.container.invalidate(providers::registeredHostProvider);
  } catch (const std::exception& e) {
    state::namedLogger("HostBottomAppBar")->info("Reload failed: {}", e.what());
  }
}

void HostBottomAppBar::update() {
  // The value must be one found with this sign-in's workspace and its
  // computers: just after a sign-in the last one was found without them
  // (no computers: "disabled", or hosting "elsewhere").
  const bool settled = providers::ReadWorkspaceChain(context_.container);
  context_.container.read(providers::hostListProvider);
  const auto value = context_.container.read(providers::registeredHostProvider);
  // A reload keeps the last state on screen; the first load shows progress.
  if (!settled || value.isLoading()) return;
  // The error is tested before the value, so a reload that fails shows "error" even if an earlier
  // value is still held. A value that is present but holds no computer falls through to
  // "disabled".
  if (value.hasError()) {
    state_ = QStringLiteral("error");
  } else if (const auto* registered = value.valueOrNull(); registered && *registered) {
    state_ = QStringLiteral("host");
    host_name_ = QString::fromStdString((*registered)->host.name.value_or(""));
    switch ((*registered)->state) {
      case providers::RegisteredHostState::running: host_state_ = QStringLiteral("running"); break;
      case providers::RegisteredHostState::stopped: host_state_ = QStringLiteral("stopped"); break;
      default: host_state_ = QStringLiteral("unregistered"); break;
    }
  } else {
    state_ = QStringLiteral("disabled");
  }
  elsewhere_text_ = QString::fromStdString(
      providers::HostingElsewhereText(context_.container.read(providers::hostingElsewhereProvider)));
  emit changed();
}

QString HostBottomAppBar::stateLabel() const {
  if (host_state_ == QStringLiteral("running")) return QStringLiteral("Running");
  if (host_state_ == QStringLiteral("stopped")) return QStringLiteral("Stopped");
  return QStringLiteral("Unregistered");
}

QString HostBottomAppBar::buttonLabel() const {
  // Must agree with the test in toggle(): there too "stopped" starts hosting, while "running" and
  // "unregistered" both stop it.
  return host_state_ == QStringLiteral("stopped") ? QStringLiteral("Start") : QStringLiteral("Stop");
}

bool HostBottomAppBar::canCreateHosts() const {
  const auto& permissions = context_.container.read(providers::permissionsProvider);
  // Permissions that are not there yet, or that leave this right unset, count as no right to
  // create.
  return permissions && permissions->canCreateHosts.value_or(false);
}

void HostBottomAppBar::setBusy(bool busy) {
  // Returning early keeps a repeated call from emitting changed() again.
  if (busy == busy_) return;
  busy_ = busy;
  emit changed();
}

void HostBottomAppBar::setupHosting() { runSetup(false); }

void HostBottomAppBar::switchHost() { runSetup(true); }

void HostBottomAppBar::runSetup(bool switching) {
  // The right to create computers comes with the computer list.
  QPointer<HostBottomAppBar> self(this);
  context_.container.readFuture(providers::hostListProvider).then([self, switching](const auto&) {
    if (!self) return;
    // Runs once the list request has finished, possibly long after the click, so canCreateHosts()
    // is asked here and not when the button was pressed.
    RunHostingSetup(self->context_, self.data(),
                    HostingBarSetupOptions(self->context_, switching, self->canCreateHosts()));
  });
}

void HostBottomAppBar::toggle() {
  // One start or stop at a time: clicks meanwhile do nothing.
  if (busy_ || state_ != QStringLiteral("host")) return;
  setBusy(true);
  QPointer<HostBottomAppBar> self(this);
  // Passed to each path out of a start or stop, including failure and dismissal. A path that
  // skipped it would leave busy_ set and the button disabled for as long as the bar lives.
  auto finish = [self] {
    if (self) self->setBusy(false);
  };
  auto& notifier = context_.container.readNotifier(providers::registeredHostProvider);
  if (host_state_ != QStringLiteral("stopped")) {
    try {
      notifier.stopDiscoveryService().then([finish](const state::Task<void>& t) {
        if (t.failed()) {
          state::namedLogger("HostBottomAppBar")->info("Stopping failed: {}", state::describeError(t.error()));
        }
        finish();
      });
    } catch (const std::exception& e) {
      state::namedLogger("HostBottomAppBar")->info("Stopping failed: {}", e.what());
      finish();
    }
    return;
  }
  auto& container = context_.container;
  ShowRestartHostingDialog(context_.navigator, [&container, finish](std::optional<bool> answer) {
    // No answer means the question was dismissed: nothing starts and the button is released. An
    // answer of false still starts hosting; the value is handed on to startDiscoveryService.
    if (!answer) return finish();
    try {
      container.readNotifier(providers::registeredHostProvider)
          .startDiscoveryService(*answer)
          .then([finish](const state::Task<bool>& t) {
            if (t.failed()) {
              state::namedLogger("HostBottomAppBar")->info("Starting failed: {}", state::describeError(t.error()));
            }
            finish();
          });
    } catch (const std::exception& e) {
      state::namedLogger("HostBottomAppBar")->info("Starting failed: {}", e.what());
      finish();
    }
  });
}

void RegisterHostingScreens() {
  widgets::SnackBarMessenger::registerType();
  app::RegisterScreen("HostBottomAppBar",
                      {app::AppView("HostBottomAppBar.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new HostBottomAppBar(c);
                       }});
}

}  // namespace velmora::screens
