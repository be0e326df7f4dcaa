// The API client provider: holds the backend client while a user is signed
// in and builds a fresh one whenever the sign-in state changes.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "common_code/src/api/service/openapi.h"
#include "platform/state/provider.h"

namespace velmora::api {

class ApiNotifier : public state::AsyncNotifier<std::shared_ptr<Openapi>> {
 public:
  struct Settings {
    // Empty: BackendBaseUrl() (VELMORA_BACKEND_URL or the built-in address).
    std::string base_url;
    // None: each client creates its own HTTP client with the default options.
    std::shared_ptr<HttpTransport> transport;
  };

  // Set once at start-up, before the first use of apiProvider (tests set it
  // before creating their container). UI loop only.
  static void configure(Settings settings);

  ApiNotifier();

  // Waits for authStateProvider (watching it); signed out gives none,
  // signed in a new client with one AuthInterceptor whose replies come back
  // on the container's executor.
  state::Task<std::shared_ptr<Openapi>> build(state::Ref ref) override;

 private:
  Settings settings_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The current backend client, or none while nobody is signed in.
extern const state::AsyncNotifierProvider<ApiNotifier> apiProvider;

}  // namespace velmora::api
