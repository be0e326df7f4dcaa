// Address building for backend requests: base/path joining, percent-encoding
// of path parameters and query values, and the base-address check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::api {

// RFC 3986: everything but the unreserved characters becomes %XX.
std::string PercentEncode(std::string_view text);

// One path parameter as a single path segment. Slashes, '?' and '#' are
// encoded, and so are all-dot segments ("." and ".."), which would otherwise
// be folded away by address normalisation. Empty ids give nothing: a request
// must not be sent with an empty segment.
std::optional<std::string> EncodePathSegment(std::string_view id);

// The base address with its trailing slashes removed, one slash, and the path
// with its leading slashes removed.
std::string JoinUrl(std::string_view base, std::string_view path);

// "k=v&k2=v2", values percent-encoded, keys written plain.
std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& query);

// Whether a base address may carry a bearer token: https to any host, or
// plain http only to the loopback interface. Returns the reason when not.
std::optional<std::string> CheckBaseUrl(std::string_view base);

}  // namespace velmora::api
