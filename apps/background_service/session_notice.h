// What the background service reads from outside: the host token's claims and
// the session notices the broker delivers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace background_service {

// Limits of a session notice.
inline constexpr size_t kMaxNoticeSize = 16 * 1024;
inline constexpr size_t kMaxSessionIdSize = 128;

// A session that a viewer opened to this computer: the items the session
// program reads from its standard input, in order (session id, session token,
// app id, optional launch target).
struct SessionNotice {
  std::vector<std::string> items;
};

// Parses a notice payload: the session program's own input format, three or
// four UTF-8 items each followed by 0x1F. Refuses (with a reason in `error`)
// anything else: oversized payloads, missing separators, fewer than three or
// more than four items, an empty session id or token, a session id with
// characters other than letters, digits, '-' and '_', or NUL bytes.
std::optional<SessionNotice> ParseSessionNotice(std::string_view payload, std::string* error);

// The id of the workspace computer a host token was issued for: the string
// claim "host_id" of the token's payload (a three-part dot-separated token
// with a Base64url JSON payload). The signature is not checked here; the
// broker checks the token. Nothing when the token does not have that form.
std::optional<std::string> HostIdFromToken(std::string_view token);

// The broker's user name for a token, in the form its custom authorizer reads:
// "?x-amz-customauthorizer-signature=" + URL-encoded standard Base64 of the
// signature + "&token=" + header "." payload.
std::optional<std::string> BrokerUserName(std::string_view token);

}  // namespace background_service
