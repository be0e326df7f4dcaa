#include "common_code/shared_main/shared_main.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include "common_code/src/app/main_app.h"
#include "common_code/src/login/auth_service.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/applinks/app_links.h"

namespace velmora::shared_main {
namespace {

state::Task<std::optional<std::string>> IdentityToken(state::Ref ref) {
  const login::AuthStateToken token = co_await ref.readNotifier(login::authStateProvider).refresh();
  co_return token.idToken;
}

}  // namespace

void StartServices(const Services& services) {
  login::AuthSettings auth;
  auth.executor = services.executor;
  auth.storage = services.storage;
  auth.launcher = services.launcher;
  auth.bring_to_front = services.bring_to_front;
  login::AuthService::configure(std::move(auth));
  login::AuthService::useImplementation(nullptr);

  // A sign-in starts the workspace choice afresh, without permissions.
  login::AuthStateNotifier::setBeforeLogin([](state::Ref& ref) {
    ref.invalidate(providers::currentWorkspaceProvider);
    ref.readNotifier(providers::permissionsProvider).setPermissions(std::nullopt);
  });
  providers::configureWorkspaceState(
      {.preferences = nullptr,
       .user = {.subject = [](state::Ref& ref) -> std::optional<std::string> {
                  const auto value = ref.read(login::authStateProvider);
                  return value.valueOrNull() ? value.valueOrNull()->sub : std::nullopt;
                },
                .identityToken = [](state::Ref& ref) { return IdentityToken(ref); }},
       .messenger = services.messenger});

  // The close guard reads this computer's hosting state without waiting
  // (unless something else was set, as tests do): hosting as a computer of
  // this workspace or of another one.
  if (!app::MainApp::hasHostingHooks()) app::MainApp::setHostingHooks(
      {.running = [](state::ProviderContainer& container) {
         const auto value = container.read(providers::registeredHostProvider);
         const auto* held = value.valueOrNull();
         if (held && *held && (*held)->state == providers::RegisteredHostState::running) return true;
         return container.read(providers::hostingElsewhereProvider).has_value();
       },
       .stop = [](state::ProviderContainer& container) {
         return container.readNotifier(providers::registeredHostProvider).stopDiscoveryService();
       }});
}

void HandleLaunchLinks(app::MainApp& main_app, const QStringList& arguments) {
  auto& receiver = platform::DeepLinkReceiver::instance();
  // The links of the command line come first, then those of later starts.
  for (const QString& argument : arguments) {
    if (platform::IsAppLink(argument)) receiver.deliver(argument);
  }
  QPointer<app::MainApp> root(&main_app);
  receiver.subscribe([root](const std::string& link) {
    // A link that arrives after the root view has gone is ignored.
    if (root) root->handleUri(link);
  });
}

void StopLinks() { platform::DeepLinkReceiver::instance().subscribe(nullptr); }

}  // namespace velmora::shared_main
