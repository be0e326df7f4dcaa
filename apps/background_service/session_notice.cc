/*
 * Checks and takes apart text from outside before the service acts on it. A notice payload is
 * split into its items; a token is split at its dots, its middle part decoded and the host id read
 * from the JSON inside. Session and host ids are held to the same length and character set. The
 * functions share no state and answer bad input with an empty optional.
 */
#include "apps/background_service/session_notice.h"

#include "remoting/src/remoting_impl/signaling_channel/signaling_user_name.h"

#include <nlohmann/json.hpp>

#include "sdks/discovery/osx/discovery_messages.h"

namespace background_service {
namespace {

// Requires exactly three non-empty parts: "a.b.c" passes, "a.b" and "a..c" do not. The parts are
// views into `token`, which must outlive them.
std::optional<std::vector<std::string_view>> SplitToken(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts) {
    if (p.empty()) return std::nullopt;
  }
  return parts;
}

// Gathers six bits per character and emits a byte once eight are ready: "TWE" carries 18 bits,
// gives "Ma" and drops the two left over. Padding is optional, and decoding stops at the first
// '='.
std::optional<std::string> Base64UrlDecode(std::string_view in) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    // Bits already emitted run off the top of the unsigned buffer; at most its low 12 are still
    // needed.
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<SessionNotice> ParseSessionNotice(std::string_view payload, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<SessionNotice> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (payload.size() > kMaxNoticeSize) return fail("notice too large");
  if (payload.empty() || payload.back() != '\x1F') return fail("notice does not end with a separator");
  if (payload.find('\0') != std::string_view::npos) return fail("notice contains a NUL byte");
  if (!discovery::IsValidUtf8(payload)) return fail("notice is not UTF-8");
  SessionNotice notice;
  size_t start = 0;
  while (start < payload.size()) {
    // Always finds one, because the payload was checked to end with a separator. Two separators in
    // a row give an empty item, which only the first two positions refuse below.
    size_t sep = payload.find('\x1F', start);
    notice.items.emplace_back(payload.substr(start, sep - start));
    start = sep + 1;
  }
  if (notice.items.size() < 3 || notice.items.size() > 4) return fail("notice must have three or four items");
  const std::string& id = notice.items[0];
  if (id.empty() || id.size() > kMaxSessionIdSize) return fail("bad session id");
  for (char c : id) {
    if (!IsIdChar(c)) return fail("bad session id");
  }
  if (notice.items[1].empty()) return fail("empty session token");
  return notice;
}

std::optional<std::string> HostIdFromToken(std::string_view token) {
  auto parts = SplitToken(token);
  if (!parts) return std::nullopt;
  auto payload = Base64UrlDecode((*parts)[1]);
  if (!payload) return std::nullopt;
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  auto it = claims.find("host_id");
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  std::string id = it->get<std::string>();
  if (id.empty() || id.size() > kMaxSessionIdSize) return std::nullopt;
  for (char c : id) {
    if (!IsIdChar(c)) return std::nullopt;  // it names a broker topic
  }
  return id;
}

std::optional<std::string> BrokerUserName(std::string_view token) {
  // The same authorizer form the session program signs in with.
  return remoting::BuildUserName(token);
}

}  // namespace background_service
