// The MQTT user name through which the broker's custom authorizer checks the
// session token (a JWT). No password is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace remoting {

// "-" -> "+", "_" -> "/", then "=" until the length is a multiple of 4.
std::string Base64UrlToBase64(std::string_view text);

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX"
// (upper-case hex).
std::string UrlEncode(std::string_view text);

// "?x-amz-customauthorizer-signature=" + UrlEncode(Base64UrlToBase64(sig)) +
// "&token=" + header + "." + payload. Nothing when the token is not exactly
// three dot-separated parts (empty parts count).
std::optional<std::string> BuildUserName(std::string_view token);

}  // namespace remoting
