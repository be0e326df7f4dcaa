// Where and as whom the interface signs in.
#pragma once

#include <string>
#include <string_view>

namespace velmora::login {

inline constexpr char kDefaultIdentityUrl[] = "https://auth.velmora.com";
inline constexpr char kRealm[] = "velmora";
inline constexpr char kClientId[] = "velmora_app";
inline constexpr char kAuthorizationPath[] = "/realms/velmora/protocol/openid-connect/auth";
inline constexpr char kTokenPath[] = "/realms/velmora/protocol/openid-connect/token";
inline constexpr char kLogoutPath[] = "realms/velmora/protocol/openid-connect/logout";
inline constexpr int kFixedListenPort = 9298;

// VELMORA_IDENTITY_URL when set and not empty, else the built-in address.
std::string IdentityBaseUrl();

// "openid profile email offline_access" for an address containing "auth0",
// otherwise "openid email".
std::string ScopesFor(std::string_view identityUrl);

// 0 (any free port) for an address containing "localhost" or "velmora",
// otherwise 9298.
int ListenPortFor(std::string_view identityUrl);

}  // namespace velmora::login
