// The token set of a sign-in: the stored record "credentials" and the
// reading of the identity server's token responses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::login {

using Clock = std::chrono::system_clock;

struct TokenSet {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> idToken;
  std::optional<std::string> tokenEndpoint;
  std::vector<std::string> scopes;
  std::optional<Clock::time_point> expiration;

  // Past its expiry time (a set without one never expires).
  bool isExpired(Clock::time_point now = Clock::now()) const {
    return expiration && now > *expiration;
  }
  bool operator==(const TokenSet&) const = default;
};

inline constexpr char kCredentialsKey[] = "credentials";

// The record's JSON text; every key is written, absent values as null.
std::string WriteCredentialsRecord(const TokenSet& set);
// The set, or the reason the record is refused (no token text in it).
std::variant<TokenSet, std::string> ReadCredentialsRecord(const std::string& text);

// Why a token request did not give a set.
struct TokenFailure {
  enum class Kind {
    kRefused,  // the identity server refused the grant for good (400 invalid_grant, 401)
    kFailed,   // anything else: no connection, time-out, 5xx, a malformed answer
  };
  Kind kind = Kind::kFailed;
  std::string message;  // safe to log: no token, code or body text
};

using TokenOutcome = std::variant<TokenSet, TokenFailure>;

// Reads a token endpoint's answer (status, Content-Type header, body) to a
// request sent at `sent` to `endpoint` asking for `requestedScopes`.
TokenOutcome ReadTokenResponse(int status, const std::optional<std::string>& contentType,
                               const std::string& body, Clock::time_point sent,
                               const std::string& endpoint,
                               const std::vector<std::string>& requestedScopes);

// The media type of a Content-Type value, lower-cased, parameters dropped.
std::string MediaType(const std::string& contentType);

}  // namespace velmora::login
