// The HTTP request and reply as the backend client and its interceptors see
// them. Plain values; no I/O here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::api {

// Header list with case-insensitive names, kept in insertion order.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces every header of that name (any case) with one entry.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  void Remove(std::string_view name);
  bool Has(std::string_view name) const;
  std::optional<std::string> Get(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method;    // "GET", "POST", "PUT" or "DELETE"
  std::string base_url;  // the backend's base address
  std::string path;      // relative to base_url, path parameters already encoded
  // The path's shape for log lines ("workspaces/{}/invitations/{}"): ids
  // can be capabilities (an invitation id lets its holder join), so they are
  // never logged.
  std::string route;
  // Query pairs in order; a list parameter appears once per element.
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::optional<std::string> body;  // JSON text; none for GET, DELETE, token POST

  // Full address: base and path joined with one slash, then the query.
  std::string Url() const;
};

struct HttpReply {
  int status = 0;
  Headers headers;
  std::string body;
};

// Copy of a JSON text with the values of token-carrying keys replaced by
// "***", for log lines. Text that is not JSON is replaced as a whole.
std::string RedactTokens(std::string_view body);

}  // namespace velmora::api
