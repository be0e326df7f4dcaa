/*
 * Derives the sign-in settings from the identity server's address, choosing scopes and listen port
 * by plain substring search in it.
 */
#include "common_code/src/login/identity_settings.h"

#include <cstdlib>

namespace velmora::login {

std::string IdentityBaseUrl() {
  const char* value = std::getenv("VELMORA_IDENTITY_URL");
  // A variable that is set but empty counts as unset.
  if (value && *value) return value;
  return kDefaultIdentityUrl;
}

std::string ScopesFor(std::string_view identityUrl) {
  if (identityUrl.find("auth0") != std::string_view::npos) return "openid profile email offline_access";
  return "openid email";
}

int ListenPortFor(std::string_view identityUrl) {
  if (identityUrl.find("localhost") != std::string_view::npos ||
      identityUrl.find("velmora") != std::string_view::npos)
    return 0;
  return kFixedListenPort;
}

}  // namespace velmora::login
