/*
 * Turns a location into the stack of pages to show. MatchLocation refuses text that is no absolute
 * path, cuts off the query and fragment, splits the rest and compares it with a fixed table,
 * segment by segment. The home page is put at the bottom before the table is searched, so a
 * location without a match still has a page to show.
 */
#include "common_code/src/app/routes.h"

#include <sstream>
#include <string_view>

namespace velmora::app {
namespace {

// Each name a page takes must also stand in the pattern as ":name"; otherwise the page would get
// an empty value.
struct Route {
  std::vector<std::string> pattern;  // ":name" takes one segment
  // Pages from the bottom (after the home page): page name and the
  // parameters it takes.
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
};

// The first match wins. No two patterns here fit the same location, so their order does not
// matter; a new overlapping one would make it matter.
const std::vector<Route>& Table() {
  static const std::vector<Route> table = {
      {{"apps", ":appId"}, {{"AppDetailsScreen", {"appId"}}}},
      {{"apps", ":appId", "hosts", ":hostId"}, {{"AppDetailsScreen", {"appId", "hostId"}}}},
      {{"hosts", ":hostId"}, {{"HostDetailsScreen", {"hostId"}}}},
      {{"hosts", ":hostId", "access"},
       {{"HostDetailsScreen", {"hostId"}}, {"HostAccessScreen", {"hostId"}}}},
      {{"hosts", ":hostId", "access", "members"},
       {{"HostDetailsScreen", {"hostId"}}, {"HostAccessScreen", {"hostId"}}}},
      {{"hosts", ":hostId", "sessions"},
       {{"HostDetailsScreen", {"hostId"}}, {"HostSessionScreen", {"hostId"}}}},
      {{"hosts", ":hostId", "apps", ":appId"}, {{"HostDetailsScreen", {"hostId", "appId"}}}},
      {{"workspace", "members", ":memberId"}, {{"MemberDetailsScreen", {"memberId"}}}},
      {{"workspace", "invitations"}, {{"InvitationsScreen", {}}}},
  };
  return table;
}

// Empty parts are dropped, so "/hosts//H7/" gives hosts and H7, just as "/hosts/H7" does.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::optional<RouteMatch> MatchLocation(const std::string& location) {
  if (location.empty() || location.front() != '/') return std::nullopt;
  for (char c : location) {
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative and
    // be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  // With neither mark present, find_first_of gives npos and substr keeps the whole text.
  std::string path = location.substr(0, location.find_first_of("?#"));
  const std::vector<std::string> segments = Segments(path);
  RouteMatch match;
  match.location = location;
  match.stack.push_back({"MainScaffold", {}});
  if (segments.empty()) return match;
  for (const Route& route : Table()) {
    if (route.pattern.size() != segments.size()) continue;
    RouteParams params;
    bool ok = true;
    for (size_t i = 0; i < segments.size() && ok; ++i) {
      const std::string& p = route.pattern[i];
      if (!p.empty() && p[0] == ':') {
        params[std::string(std::string_view(p).substr(1))] = segments[i];
      } else {
        // A literal segment must be equal, case included; a mismatch ends the loop through its
        // condition.
        ok = p == segments[i];
      }
    }
    if (!ok) continue;
    for (const auto& [page, names] : route.pages) {
      RoutePage entry{page, {}};
      // Each page gets only the parameters it names, so two stacked pages can both receive hostId.
      for (const auto& name : names) entry.params[name] = params[name];
      match.stack.push_back(std::move(entry));
    }
    return match;
  }
  // The catch-all: every other location shows the home page.
  match.location.assign(1, '/');
  match.redirected = true;
  return match;
}

}  // namespace velmora::app
