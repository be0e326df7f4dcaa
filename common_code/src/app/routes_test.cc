// The route table: each location's page stack and parameters.
#include <gtest/gtest.h>

#include "common_code/src/app/routes.h"

namespace velmora::app {
namespace {

// Writes a stack as one line, bottom page first. Parameters come in key order because they sit in
// a std::map: appId is printed before hostId even where the table lists hostId first.
std::string Describe(const std::vector<RoutePage>& stack) {
  std::string out;
  for (const auto& page : stack) {
    if (!out.empty()) out += " > ";
    out += page.page;
    for (const auto& [k, v] : page.params) out += " " + k + "=" + v;
  }
  return out;
}

// Each row gives a location, its stack as Describe writes it, and whether the home page stands in
// for it. The redirected rows include prefixes of real routes, such as /hosts, and a real route
// with an unknown tail.
TEST(RoutesTest, EachLocationGivesItsStack) {
  struct Case {
    std::string location;
    std::string stack;
    bool redirected;
  };
  const std::vector<Case> cases = {
      {"/", "MainScaffold", false},
      {"/apps/A2", "MainScaffold > AppDetailsScreen appId=A2", false},
      {"/apps/A2/hosts/H7", "MainScaffold > AppDetailsScreen appId=A2 hostId=H7", false},
      {"/hosts/H7", "MainScaffold > HostDetailsScreen hostId=H7", false},
      {"/hosts/H7/access", "MainScaffold > HostDetailsScreen hostId=H7 > HostAccessScreen hostId=H7", false},
      {"/hosts/H7/access/members",
       "MainScaffold > HostDetailsScreen hostId=H7 > HostAccessScreen hostId=H7", false},
      {"/hosts/H7/sessions", "MainScaffold > HostDetailsScreen hostId=H7 > HostSessionScreen hostId=H7",
       false},
      // Directly above the home page, not above /hosts/H7's page.
      {"/hosts/H7/apps/A2", "MainScaffold > HostDetailsScreen appId=A2 hostId=H7", false},
      {"/workspace/members/M1", "MainScaffold > MemberDetailsScreen memberId=M1", false},
      {"/workspace/invitations", "MainScaffold > InvitationsScreen", false},
      {"/hosts/H7?tab=1", "MainScaffold > HostDetailsScreen hostId=H7", false},
      // The catch-all: the home page.
      {"/workspace", "MainScaffold", true},
      {"/workspace/members", "MainScaffold", true},
      {"/other/path", "MainScaffold", true},
      {"/hosts", "MainScaffold", true},
      {"/hosts/H7/unknown", "MainScaffold", true},
  };
  for (const auto& c : cases) {
    auto match = MatchLocation(c.location);
    // Must be an ASSERT: the lines below dereference the match.
    ASSERT_TRUE(match) << c.location;
    EXPECT_EQ(Describe(match->stack), c.stack) << c.location;
    EXPECT_EQ(match->redirected, c.redirected) << c.location;
    // A matched location comes back unchanged, query included: "/hosts/H7?tab=1" stays whole
    // though only its path was matched. A redirected one reads "/".
    EXPECT_EQ(match->location, c.redirected ? "/" : c.location);
  }
}

// These give no match at all, unlike an unknown path, which is redirected. The rows are an empty
// text, a path without its leading slash, a full link with its scheme, and a path holding a
// newline, which is a control character.
TEST(RoutesTest, LocationsThatCannotBeRoutedAtAll) {
  for (const std::string& location : {std::string(), std::string("hosts/H7"),
                                     std::string("velmora://hosts/H7"), std::string("/a\nb")}) {
    EXPECT_FALSE(MatchLocation(location)) << location;
  }
}

}  // namespace
}  // namespace velmora::app
