/*
 * Reads the user's identity out of an identity token and decides whether a fresh token may be
 * taken. ReadTokenClaims is the shared step that cuts out and parses the payload, both for
 * ConvertCredentials, which hands the claims to UserProfile::fromMap, and for CheckIdToken. The
 * converting path throws on a bad token, whereas CheckIdToken returns the reason as text.
 */
#include "common_code/src/login/credentials.h"

#include "common_code/src/login/pkce.h"

namespace velmora::login {

UserProfile UserProfile::fromMap(const nlohmann::json& claims) {
  if (!claims.is_object()) throw CredentialsError("the identity token's claims are not an object");
  // operator[] on a const object needs the key to exist, so contains has to be tested first, here
  // and below.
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
  // Without a first dot npos is passed on; npos + 1 would wrap to 0 and search from the start.
  const auto second = first == std::string::npos ? first : jwt.find('.', first + 1);
  // Exactly two dots are accepted. "a.b.c" gives first = 1 and second = 3, so the payload is the
  // one character at 2, "b"; "a.b" and "a.b.c.d" are refused.
  if (second == std::string::npos || jwt.find('.', second + 1) != std::string::npos)
    throw CredentialsError("the identity token is not a compact JSON Web Token");
  const auto payload = Base64UrlDecode(std::string_view(jwt).substr(first + 1, second - first - 1));
  if (!payload) throw CredentialsError("the identity token's payload is not base64url");
  // With exceptions turned off, malformed text gives a discarded value, which is not an object
  // either, so the next test catches both cases.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) throw CredentialsError("the identity token's payload is not a JSON object");
  return claims;
}

Credentials ConvertCredentials(const TokenSet& set) {
  if (!set.idToken) throw CredentialsError("the token set has no identity token");
  UserProfile profile = UserProfile::fromMap(ReadTokenClaims(*set.idToken));
  // The expiry is required here although the result does not carry it.
  if (!set.expiration) throw CredentialsError("the token set has no expiry time");
  return Credentials{set.accessToken, *set.idToken, std::move(profile)};
}

std::optional<std::string> IssuerOfTokenEndpoint(std::string_view endpoint) {
  constexpr std::string_view kSuffix = "/protocol/openid-connect/token";
  // The size test comes first because the subtraction would wrap for a shorter endpoint; its "<="
  // also refuses a bare suffix, which would leave an empty issuer.
  if (endpoint.size() <= kSuffix.size() || endpoint.substr(endpoint.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  return std::string(endpoint.substr(0, endpoint.size() - kSuffix.size()));
}

std::optional<std::string> CheckIdToken(const std::string& jwt, std::string_view endpoint,
                                        std::string_view client_id, std::chrono::system_clock::time_point now) {
  nlohmann::json claims;
  try {
    claims = ReadTokenClaims(jwt);
  } catch (const CredentialsError& e) {
    return std::string(e.what());
  }
  const auto issuer = IssuerOfTokenEndpoint(endpoint);
  if (!issuer) return "the token endpoint names no issuer";
  if (!claims.contains("iss") || !claims["iss"].is_string())
    return std::string("the identity token names no issuer");
  if (claims["iss"].get<std::string>() != *issuer) {
    return "the identity token was issued by \"" + claims["iss"].get<std::string>() + "\", not by \"" + *issuer +
           "\"";
  }
  // Stays false when "aud" is absent or of another type, so such a token is refused. List entries
  // that are not text are passed over.
  bool for_us = false;
  if (claims.contains("aud")) {
    const auto& aud = claims["aud"];
    if (aud.is_string()) for_us = aud.get<std::string>() == client_id;
    if (aud.is_array()) {
      for (const auto& entry : aud) for_us = for_us || (entry.is_string() && entry.get<std::string>() == client_id);
    }
  }
  if (!for_us) return "the identity token is not meant for \"" + std::string(client_id) + "\" (its audience)";
  if (!claims.contains("exp") || !claims["exp"].is_number())
    return std::string("the identity token has no expiry time");
  const double expiry = claims["exp"].get<double>();
  const double seconds_now =
      std::chrono::duration<double>(now.time_since_epoch()).count();
  // An "exp" of 1000 is still accepted at 1060 and refused at 1060.5.
  if (expiry + 60 < seconds_now) return std::string("the identity token has expired");
  return std::nullopt;
}

}  // namespace velmora::login
