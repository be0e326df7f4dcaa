#include "common_code/src/login/credentials.h"

#include "common_code/src/login/pkce.h"

namespace velmora::login {

UserProfile UserProfile::fromMap(const nlohmann::json& claims) {
  if (!claims.is_object()) throw CredentialsError("the identity token's claims are not an object");
  if (!claims.contains("sub") || !claims["sub"].is_string())
    throw CredentialsError("the identity token's \"sub\" is not text");
  UserProfile profile;
  profile.sub = claims["sub"].get<std::string>();
  if (claims.contains("name") && !claims["name"].is_null()) {
    if (!claims["name"].is_string()) throw CredentialsError("the identity token's \"name\" is not text");
    profile.name = claims["name"].get<std::string>();
  }
  return profile;
}

nlohmann::json ReadTokenClaims(const std::string& jwt) {
  const auto first = jwt.find('.');
  const auto second = first == std::string::npos ? first : jwt.find('.', first + 1);
  if (second == std::string::npos || jwt.find('.', second + 1) != std::string::npos)
    throw CredentialsError("the identity token is not a compact JSON Web Token");
  const auto payload = Base64UrlDecode(std::string_view(jwt).substr(first + 1, second - first - 1));
  if (!payload) throw CredentialsError("the identity token's payload is not base64url");
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) throw CredentialsError("the identity token's payload is not a JSON object");
  return claims;
}

Credentials ConvertCredentials(const TokenSet& set) {
  if (!set.idToken) throw CredentialsError("the token set has no identity token");
  UserProfile profile = UserProfile::fromMap(ReadTokenClaims(*set.idToken));
  if (!set.expiration) throw CredentialsError("the token set has no expiry time");
  return Credentials{set.accessToken, *set.idToken, std::move(profile)};
}

}  // namespace velmora::login
