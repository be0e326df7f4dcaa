/*
 * Implements the values that travel between the backend client and the transport: header lookup
 * without regard to case, the joining of address, path and query, and the masking of JSON bodies
 * for log lines. RedactTokens parses a body, lets Redact rewrite the tree in place and writes it
 * out again, so a log line shows re-serialised JSON and not the original bytes.
 */
#include "common_code/src/api/service/http_types.h"

#include <nlohmann/json.hpp>

#include "common_code/src/api/service/api_result.h"
#include "common_code/src/api/service/url_builder.h"

namespace velmora::api {

const char* ToString(ApiError::Kind kind) {
  switch (kind) {
    case ApiError::Kind::kTransport: return "transport";
    case ApiError::Kind::kTimeout: return "timeout";
    case ApiError::Kind::kInterceptor: return "interceptor";
    case ApiError::Kind::kEncode: return "encode";
    case ApiError::Kind::kDecode: return "decode";
    case ApiError::Kind::kInvalidRequest: return "invalid request";
    case ApiError::Kind::kCancelled: return "cancelled";
  }
  return "unknown";
}

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
// which a non-ASCII byte can be.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The new entry goes to the end, so setting a header that exists also changes its place in the
// list.
void Headers::Set(std::string_view name, std::string value) {
  Remove(name);
  entries_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualsIgnoreCase(e.first, name); });
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

// With several headers of one name the first in the list wins; entries() shows the rest.
std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpRequest::Url() const {
  std::string url = JoinUrl(base_url, path);
  const std::string q = BuildQuery(query);
  if (!q.empty()) {
    url.push_back('?');
    url += q;
  }
  return url;
}

namespace {

// A substring match on the lowered key, so "tokenCount" is masked as well as "idToken".
bool IsSecretKey(const std::string& key) {
  // "token", "idToken", "accessToken", "refresh_token", ...
  std::string lower;
  for (unsigned char c : key) lower.push_back(static_cast<char>(std::tolower(c)));
  return lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("password") != std::string::npos;
}

void Redact(nlohmann::ordered_json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Null stays visible, while any other value, an object or array included, is replaced as a
      // whole: {"idToken":"a","user":{"secret":null}} becomes
      // {"idToken":"***","user":{"secret":null}}.
      if (IsSecretKey(it.key()) && !it.value().is_null()) {
        it.value() = "***";
      } else {
        Redact(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) Redact(element);
  }
}

}  // namespace

std::string RedactTokens(std::string_view body) {
  if (body.empty()) return {};
  // Parsing is iterative, but walking and writing the value back recurse
  // once per level: a hostile body nested deeper than this is summarised
  // (as a JSON string) instead of being walked.
  constexpr int kMaxDepth = 256;
  bool too_deep = false;
  auto parsed = nlohmann::ordered_json::parse(
      body,
      [&too_deep](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
        if (depth > kMaxDepth) too_deep = true;
        return true;
      },
      /*allow_exceptions=*/false);
  // Only the length is reported, since text that cannot be parsed cannot be searched for secret
  // keys.
  if (parsed.is_discarded()) return "<non-JSON body, " + std::to_string(body.size()) + " bytes>";
  if (too_deep) {
    return nlohmann::ordered_json("<JSON body nested too deeply, " + std::to_string(body.size()) +
                                  " bytes>")
        .dump();
  }
  Redact(parsed);
  return parsed.dump();
}

}  // namespace velmora::api
