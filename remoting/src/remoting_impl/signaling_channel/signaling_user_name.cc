/*
 * Builds the MQTT user name from a token by splitting it at the dots, rewriting the third part as
 * percent-encoded standard Base64 and copying the first two parts unchanged.
 */
#include "remoting/src/remoting_impl/signaling_channel/signaling_user_name.h"

#include <vector>

namespace remoting {

std::string Base64UrlToBase64(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: a negative char would make the shift below index before the start
  // of kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> BuildUserName(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      // The text after the last dot is a part even when empty, so ".." gives three parts and
      // "a.b.c." gives four.
      parts.push_back(token.substr(start));
      break;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  std::string name = "?x-amz-customauthorizer-signature=";
  // Conversion comes first, because it creates the characters that need escaping: "-_" becomes
  // "+/==" and then "%2B%2F%3D%3D".
  name += UrlEncode(Base64UrlToBase64(parts[2]));
  name += "&token=";
  name += parts[0];
  name += '.';
  name += parts[1];
  return name;
}

}  // namespace remoting
