#include "common_code/src/api/service/url_builder.h"

#include <arpa/inet.h>

#include <algorithm>

namespace velmora::api {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> EncodePathSegment(std::string_view id) {
  if (id.empty()) return std::nullopt;
  if (id.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) out += "%2E";
    return out;
  }
  return PercentEncode(id);
}

std::string JoinUrl(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out.push_back('/');
  out.append(path);
  return out;
}

std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out.push_back('&');
    out += key;
    out.push_back('=');
    out += PercentEncode(value);
  }
  return out;
}

std::optional<std::string> CheckBaseUrl(std::string_view base) {
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return "backend address has no scheme";
  const std::string scheme = ToLower(base.substr(0, scheme_end));
  std::string_view rest = base.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return "backend address carries user information";
  if (authority.empty()) return "backend address has no host";
  if (rest.find_first_of("?#") != std::string_view::npos)
    return "backend address carries a query or fragment";
  if (scheme == "https") return std::nullopt;
  if (scheme != "http") return "backend address scheme must be https";
  // Host without the port ("[::1]:8080", "127.0.0.1:8080", "localhost").
  std::string host;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "backend address has a malformed host";
    host = std::string(authority.substr(1, close - 1));
  } else {
    host = ToLower(authority.substr(0, authority.find(':')));
  }
  in_addr v4{};
  if (host == "localhost" || host == "::1" ||
      (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127)) {
    return std::nullopt;
  }
  return "plain http is allowed only to the loopback interface";
}

}  // namespace velmora::api
