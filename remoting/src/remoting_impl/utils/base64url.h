// Strict Base64url (RFC 4648 section 5) as used by compact JSON Web Tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace remoting {

// Decodes unpadded Base64url. Rejects any character outside the URL-safe
// alphabet (including '=', '+', '/' and white space), a length that leaves
// a single character in the last group, and non-zero unused bits in the last
// character, so that every text decodes in exactly one canonical way.
std::optional<std::string> DecodeBase64Url(std::string_view text);

// Encodes without padding.
std::string EncodeBase64Url(std::string_view bytes);

}  // namespace remoting
