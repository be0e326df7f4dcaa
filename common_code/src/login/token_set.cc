/*
 * Turns the identity server's answers into a TokenSet, and a TokenSet into the JSON credentials
 * record and back. ReadTokenResponse checks status, media type, required fields and then optional
 * ones, stopping at the first failure. JSON is parsed with exceptions off, so malformed text comes
 * back as a failure value. Failure messages are built from fixed text, field names, the status, a
 * filtered error code and a shortened media type, not from token values.
 */
#include "common_code/src/login/token_set.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace velmora::login {
namespace {

using Json = nlohmann::ordered_json;

std::string ToLower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The error code of an OAuth error answer, only when it is a plain word.
std::string ErrorCode(const std::string& body) {
  // With exceptions off, bad JSON gives a discarded value; that is not an object, so the code
  // comes back empty.
  const Json json = Json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("error") || !json["error"].is_string()) return {};
  std::string code = json["error"].get<std::string>();
  // The code goes into the failure message, so a long text or one with blanks or control
  // characters is dropped whole rather than trimmed.
  if (code.size() > 64) return {};
  for (unsigned char c : code) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return {};
  }
  return code;
}

// A missing key is fine and leaves *ok alone; a value of another type, null included, clears it.
// Since *ok is not set back to true here, one flag can serve several calls.
std::optional<std::string> OptionalText(const Json& object, const char* key, bool* ok) {
  if (!object.contains(key)) return std::nullopt;
  const Json& v = object[key];
  if (v.is_string()) return v.get<std::string>();
  *ok = false;
  return std::nullopt;
}

// Seconds of "expires_in": an integer, or a numeric text truncated.
std::optional<long long> ExpiresIn(const Json& v) {
  constexpr long long kMax = 10LL * 365 * 24 * 3600;  // ten years
  long long seconds;
  if (v.is_number_integer()) {
    // Compared while still unsigned: a value above the signed range could turn negative in the
    // conversion below.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(kMax))
      return std::nullopt;
    seconds = v.get<long long>();
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    // strtod skips leading white space, so " 3600" would otherwise pass.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The whole text must be used, so "3600s" fails; "inf" and "nan" parse but are not finite. The
    // range is checked before the cast because converting a double that does not fit is undefined.
    if (end != text.c_str() + text.size() || !std::isfinite(d) || std::fabs(d) > kMax)
      return std::nullopt;
    // "3599.9" gives 3599.
    seconds = static_cast<long long>(std::trunc(d));
  } else {
    return std::nullopt;
  }
  // Zero is accepted; the upper bound matters here for the signed integer path too.
  if (seconds < 0 || seconds > kMax) return std::nullopt;
  return seconds;
}

std::vector<std::string> SplitScopes(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t blank = text.find(' ', start);
    const size_t end = blank == std::string::npos ? text.size() : blank;
    // Skips empty pieces, so doubled, leading or trailing blanks add no scope: "openid  email"
    // gives two entries.
    if (end > start) out.push_back(text.substr(start, end - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return out;
}

}  // namespace

// Absent optional values are written as null, which ReadCredentialsRecord takes the same way as a
// missing key.
std::string WriteCredentialsRecord(const TokenSet& set) {
  Json j = Json::object();
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j["accessToken"] = set.accessToken;
  j["refreshToken"] = opt(set.refreshToken);
  j["idToken"] = opt(set.idToken);
  j["tokenEndpoint"] = opt(set.tokenEndpoint);
  j["scopes"] = set.scopes;
  if (set.expiration) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(set.expiration->time_since_epoch())
            .count();
    // Milliseconds rounded toward minus infinity.
    long long millis = micros / 1000;
    // Division truncates toward zero: -1500 microseconds give -1, corrected here to -2. The stored
    // expiration is thus not later than the real one.
    if (micros % 1000 < 0) --millis;
    j["expiration"] = millis;
  } else {
    j["expiration"] = nullptr;
  }
  return j.dump();
}

// Gives the set, or the reason as text. The access token is the one required field; the others may
// be missing or null, but a wrong type rejects the whole record instead of dropping the field.
// Unknown keys are ignored.
std::variant<TokenSet, std::string> ReadCredentialsRecord(const std::string& text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::string("the record is not JSON");
  if (!j.is_object()) return std::string("the record is not a JSON object");
  if (!j.contains("accessToken") || !j["accessToken"].is_string())
    return std::string("the record has no text \"accessToken\"");
  TokenSet set;
  set.accessToken = j["accessToken"].get<std::string>();
  for (auto [key, field] : {std::pair{"refreshToken", &set.refreshToken},
                            std::pair{"idToken", &set.idToken},
                            std::pair{"tokenEndpoint", &set.tokenEndpoint}}) {
    if (!j.contains(key) || j[key].is_null()) continue;
    if (!j[key].is_string()) return std::string("\"") + key + "\" is neither text nor null";
    *field = j[key].get<std::string>();
  }
  if (j.contains("scopes") && !j["scopes"].is_null()) {
    if (!j["scopes"].is_array()) return std::string("\"scopes\" is neither a list nor null");
    for (const auto& s : j["scopes"]) {
      if (!s.is_string()) return std::string("\"scopes\" holds something other than text");
      set.scopes.push_back(s.get<std::string>());
    }
  }
  if (j.contains("expiration") && !j["expiration"].is_null()) {
    const Json& e = j["expiration"];
    if (!e.is_number_integer()) return std::string("\"expiration\" is neither an integer nor null");
    constexpr long long kLimit = 253402300799999LL;  // year 9999
    if (e.is_number_unsigned() && e.get<unsigned long long>() > static_cast<unsigned long long>(kLimit))
      return std::string("\"expiration\" is out of range");
    const long long millis = e.get<long long>();
    if (millis < -kLimit || millis > kLimit) return std::string("\"expiration\" is out of range");
    set.expiration = Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(millis)));
  }
  return set;
}

std::string MediaType(const std::string& contentType) {
  // Without a ';' find gives npos and the whole text is kept. "Application/JSON ; charset=utf-8"
  // ends up as "application/json".
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  size_t start = 0;
  while (start < type.size() && std::isspace(static_cast<unsigned char>(type[start]))) ++start;
  return ToLower(type.substr(start));
}

TokenOutcome ReadTokenResponse(int status, const std::optional<std::string>& contentType,
                               const std::string& body, Clock::time_point sent,
                               const std::string& endpoint,
                               const std::vector<std::string>& requestedScopes) {
  using Kind = TokenFailure::Kind;
  if (status != 200) {
    const std::string code = ErrorCode(body);
    // kRefused is kept for a 401 or a 400 with "invalid_grant". Other statuses, such as 500 or a
    // 400 with another code, are kFailed.
    const bool refused = status == 401 || (status == 400 && code == "invalid_grant");
    std::string message = "the identity server answered " + std::to_string(status);
    if (!code.empty()) message += " " + code;
    return TokenFailure{refused ? Kind::kRefused : Kind::kFailed, message};
  }
  // A missing content type becomes empty text and fails the check below.
  const std::string media = contentType ? MediaType(*contentType) : std::string();
  if (media != "application/json" && media != "text/javascript")
    return TokenFailure{Kind::kFailed, "the token answer is not JSON (content type \"" +
                                           media.substr(0, 64) + "\")"};
  const Json j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return TokenFailure{Kind::kFailed, "the token answer is not a JSON object"};
  if (!j.contains("access_token") || !j["access_token"].is_string() ||
      j["access_token"].get<std::string>().empty())
    return TokenFailure{Kind::kFailed, "the token answer has no \"access_token\""};
  if (!j.contains("token_type") || !j["token_type"].is_string())
    return TokenFailure{Kind::kFailed, "the token answer has no \"token_type\""};
  // Compared in lower case, so "Bearer" and "bearer" both pass.
  if (ToLower(j["token_type"].get<std::string>()) != "bearer")
    return TokenFailure{Kind::kFailed, "the token type is not bearer"};
  bool ok = true;
  TokenSet set;
  set.accessToken = j["access_token"].get<std::string>();
  set.refreshToken = OptionalText(j, "refresh_token", &ok);
  set.idToken = OptionalText(j, "id_token", &ok);
  const auto scope = OptionalText(j, "scope", &ok);
  // Judges the three optional lookups together; a null "refresh_token" also fails here.
  if (!ok) return TokenFailure{Kind::kFailed, "a token field of the answer is not text"};
  if (j.contains("expires_in")) {
    const auto seconds = ExpiresIn(j["expires_in"]);
    if (!seconds) return TokenFailure{Kind::kFailed, "\"expires_in\" is not a number of seconds"};
    // Ends the set ten seconds early: "expires_in" 300 gives sent plus 290 seconds, and a value
    // under 10 gives a time before sent. Without "expires_in" the expiration stays empty.
    set.expiration = sent + std::chrono::seconds(*seconds) - std::chrono::seconds(10);
  }
  set.tokenEndpoint = endpoint;
  // An answer without "scope" is taken to grant what was requested; an empty "scope" text gives an
  // empty list.
  set.scopes = scope ? SplitScopes(*scope) : requestedScopes;
  return set;
}

}  // namespace velmora::login
