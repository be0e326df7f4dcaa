// The picker's filter and "this computer first" order.
#include <gtest/gtest.h>

#include "common_code/src/screens/hosting/host_select_popup.h"

namespace velmora::screens {
namespace {

// Both rights are set on each host, true unless a case says otherwise, so a row spells out only
// the right it wants refused.
api::Host H(const std::string& id, const std::string& name, bool deploy = true, bool edit = true) {
  api::Host h;
  h.id = id;
  h.name = name;
  h.canDeploy = deploy;
  h.canEdit = edit;
  return h;
}

// Reduces hosts to their ids, which show both membership and order. The id is dereferenced
// unchecked, so each host passed in must have one.
std::vector<std::string> Ids(const std::vector<api::Host>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(*h.id);
  return out;
}

// The ids are distinct, but "b" and "e" share the name "Mine", so matching by name and by id give
// different orders. Only "c" may not be deployed to and only "d" may not be edited, so each filter
// removes exactly one host.
TEST(HostSelectOrder, FiltersThenPutsThisComputerFirstKeepingTheRestInOrder) {
  const std::vector<api::Host> hosts = {H("a", "Alpha"), H("b", "Mine"), H("c", "Gamma", false),
                                        H("d", "Delta", true, false), H("e", "Mine"), H("f", "Zeta")};
  struct Case {
    const char* what;
    HostSelectOptions options;
    std::string name;
    std::optional<std::string> registered;
    std::vector<std::string> expected;
  } cases[] = {
      {"no name, nothing registered: list order", {}, "", std::nullopt, {"a", "b", "c", "d", "e", "f"}},
      {"two computers with this name both first", {}, "Mine", std::nullopt, {"b", "e", "a", "c", "d", "f"}},
      {"registered id alone", {}, "", std::string("f"), {"f", "a", "b", "c", "d", "e"}},
      // This computer is the one it hosts as: once that one is listed,
      // others of the same name are not this computer.
      {"registered and listed: the id alone", {}, "Mine", std::string("d"), {"d", "a", "b", "c", "e", "f"}},
      {"registered but filtered out: still the id alone", {.onlyDeployable = true}, "Mine", std::string("c"),
       {"a", "b", "d", "e", "f"}},
      {"registered elsewhere: the name", {}, "Mine", std::string("zz"), {"b", "e", "a", "c", "d", "f"}},
      {"name is case-sensitive", {}, "mine", std::nullopt, {"a", "b", "c", "d", "e", "f"}},
      {"deployable only", {.onlyDeployable = true}, "Mine", std::nullopt, {"b", "e", "a", "d", "f"}},
      {"editable only", {.onlyEditable = true}, "", std::nullopt, {"a", "b", "c", "e", "f"}},
      {"excluded", {.excludedHosts = {H("b", "other name")}}, "Mine", std::nullopt, {"e", "a", "c", "d", "f"}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and `what` names the
  // one that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(OfferedHosts(hosts, c.options, c.name, c.registered)), c.expected) << c.what;
  }
}

// H() would set both rights, so this host is built by hand with canDeploy and canEdit left unset.
// It is the only host, so an empty result means the filter dropped it.
TEST(HostSelectOrder, AbsentRightsCountAsFalse) {
  api::Host bare;
  bare.id = "x";
  bare.name = "X";
  EXPECT_TRUE(OfferedHosts({bare}, {.onlyDeployable = true}, "", std::nullopt).empty());
  EXPECT_TRUE(OfferedHosts({bare}, {.onlyEditable = true}, "", std::nullopt).empty());
}

}  // namespace
}  // namespace velmora::screens
