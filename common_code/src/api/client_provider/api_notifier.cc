/*
 * Turns the sign-in state into a backend client. Settings stored by configure() are copied into
 * each notifier as it is constructed, so a later call does not reach an existing one. build()
 * awaits the sign-in state and watches it, so a change runs it again and replaces the client;
 * without a user the result is a null pointer, not an error.
 */
#include "common_code/src/api/client_provider/api_notifier.h"

#include "common_code/src/api/client_provider/auth_interceptor.h"
#include "common_code/src/api/service/backend_settings.h"
#include "common_code/src/login/auth_state.h"
#include "platform/state/named_logger.h"

namespace velmora::api {
namespace {

ApiNotifier::Settings& configured() {
  static ApiNotifier::Settings settings;
  return settings;
}

}  // namespace

const state::AsyncNotifierProvider<ApiNotifier> apiProvider("apiProvider");

void ApiNotifier::configure(Settings settings) { configured() = std::move(settings); }

ApiNotifier::ApiNotifier() : settings_(configured()), logger_(state::namedLogger("ApiNotifier")) {
  // The default address fills only this notifier's copy; the shared settings keep their empty
  // string.
  if (settings_.base_url.empty()) settings_.base_url = BackendBaseUrl();
}

state::Task<std::shared_ptr<Openapi>> ApiNotifier::build(state::Ref ref) {
  const login::AuthState auth = co_await ref.watchFuture(login::authStateProvider);
  logger_->info("Auth state changed, rebuilding api");
  if (!auth.sub) co_return nullptr;

  Openapi::Options options;
  options.transport = settings_.transport;
  // Replies may arrive after the container is gone: its poster drops them
  // then instead of reaching a destroyed executor.
  options.executor = ref.container().poster();
  co_return Openapi::create(settings_.base_url,
                            {std::make_shared<AuthInterceptor>(this->ref())},
                            std::move(options));
}

}  // namespace velmora::api
