// What the rest of the interface receives of a sign-in: the tokens and the
// user's identity read from the identity token.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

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

}  // namespace velmora::login
