// The interface's route table: which pages a location stacks, with which
// parameters. Pure; the navigator builds the pages from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

using RouteParams = std::map<std::string, std::string>;

struct RoutePage {
  std::string page;  // the screen's name, e.g. "HostDetailsScreen"
  RouteParams params;
  bool operator==(const RoutePage&) const = default;
};

struct RouteMatch {
  // The location shown (after a redirect).
  std::string location;
  // Bottom first; the home page is always the first.
  std::vector<RoutePage> stack;
  // The location matched no route and was redirected to "/".
  bool redirected = false;
};

// None: the location cannot be routed at all (not an absolute path); the
// navigator then shows NotFoundScreen.
std::optional<RouteMatch> MatchLocation(const std::string& location);

}  // namespace velmora::app
