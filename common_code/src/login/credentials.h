// What the rest of the interface receives of a sign-in: the tokens and the
// user's identity read from the identity token.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common_code/src/login/token_set.h"

namespace velmora::login {

struct UserProfile {
  std::string sub;
  std::optional<std::string> name;

  // "sub" must be text; "name" text, null or absent. "email" is not kept,
  // so its type does not matter. Throws CredentialsError otherwise.
  static UserProfile fromMap(const nlohmann::json& claims);
  bool operator==(const UserProfile&) const = default;
};

struct Credentials {
  std::string accessToken;
  std::string idToken;
  UserProfile profile;
  bool operator==(const Credentials&) const = default;
};

// A token set or identity token that cannot be used.
class CredentialsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The claims of a compact JSON Web Token's payload (not verified: the token
// came straight from the identity server over TLS). Throws CredentialsError.
nlohmann::json ReadTokenClaims(const std::string& jwt);

// Credentials of a set that has an identity token; throws CredentialsError
// when the token cannot be read or the set has no expiry time.
Credentials ConvertCredentials(const TokenSet& set);

// The issuer whose token endpoint `endpoint` is ("<base>/realms/velmora"
// for "<base>/realms/velmora/protocol/openid-connect/token"); nothing when
// the endpoint has another form.
std::optional<std::string> IssuerOfTokenEndpoint(std::string_view endpoint);

// Why an identity token that just came from `endpoint` must not be taken,
// as OpenID Connect asks of a client: its "iss" must be that endpoint's
// issuer, its "aud" the client id or a list holding it, and its "exp" (in
// seconds since 1970) not past `now` by more than a minute of clock skew.
// Nothing when it may be taken.
std::optional<std::string> CheckIdToken(const std::string& jwt, std::string_view endpoint,
                                        std::string_view client_id, std::chrono::system_clock::time_point now);

}  // namespace velmora::login
