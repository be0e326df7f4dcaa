// The members screens' rules on their own: the rights count, the caller-
// first order, badges, the invitation link, and the permission editor's
// initial switches and what a save sends.
#include <gtest/gtest.h>

#include "common_code/src/screens/members/members_list_screen.h"
#include "common_code/src/screens/members/member_rules.h"
#include "common_code/src/screens/members/permissions_dialog.h"

namespace velmora::screens::members {
namespace {

using api::Host;
using api::Member;

// Each case pairs a member, a computer or neither with the expected text, so precedence, counting
// and both text forms are checked by one comparison.
TEST(HostPermissionsTextTest, CountsTheSixRightsOfTheMemberElseTheComputer) {
  const Member none{.id = "m", .name = "M"};
  const Member three = api::withRights(Member{.id = "m", .name = "M"},
                                        {.isHostOwner = true, .canConnect = true, .canEdit = true, .canDelete = true});
  const Member all = api::withRights(Member{.id = "m", .name = "M"},
                                      {.canConnect = true, .canConnectUnattended = true, .canEdit = true,
                                       .canEditAccess = true, .canDeploy = true, .canDelete = true});
  // One right is on, one is explicitly off and four are absent. Off and absent count alike, which
  // gives the 1 in "1/6".
  const Host host = api::withRights(Host{.id = "h"}, {.canConnect = true, .canDeploy = false});
  struct Case {
    const Member* member;
    const Host* host;
    bool shortForm;
    const char* text;
  } cases[] = {
      {&three, nullptr, false, "3/6 permissions"},  // isHostOwner is not counted
      {&three, nullptr, true, "3/6"},
      {&all, nullptr, false, "6/6 permissions"},
      {&all, nullptr, true, "6/6"},
      {&none, &host, false, "0/6 permissions"},  // the member wins over the computer
      {nullptr, &host, false, "1/6 permissions"},
      {nullptr, nullptr, true, "0/6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostPermissionsText(c.member, c.host, c.shortForm).toStdString(), c.text);
  }
}

TEST(MemberRulesTest, SelfFirstKeepsEachGroupsOrder) {
  std::vector<Member> members;
  // The caller's entries are 3, 10, 17, 24, 31 and 38, scattered among 34 others. Forty entries
  // are enough to expose an unstable sort, which can keep the order of a short list by chance.
  for (int i = 0; i < 40; ++i) {
    members.push_back({.id = std::to_string(i), .name = "n", .isMyself = i % 7 == 3});
  }
  const auto ordered = SelfFirst(members);
  std::vector<std::string> ids;
  for (const auto& m : ordered) ids.push_back(m.id);
  std::vector<std::string> expected = {"3", "10", "17", "24", "31", "38"};
  for (int i = 0; i < 40; ++i) {
    if (i % 7 != 3) expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(ids, expected);
}

TEST(MemberRulesTest, BadgesInOrderWithTheirActions) {
  using A = MemberBadge::Action;
  // Has every badge source except ownership, so hiding workspace roles can be seen to drop the two
  // role badges and leave "Pending" and "You".
  const Member pendingMe{.id = "m", .name = "M", .isMyself = true, .isPending = true,
                         .roles = std::vector{api::MemberRole::contributor, api::MemberRole::membermanager}};
  // Workspace owner and computer owner are separate flags. Hiding workspace roles removes only the
  // first badge, and the second becomes editable when the caller can invite.
  const Member owner = api::withRights(Member{.id = "o", .name = "O", .isOwner = true}, {.isHostOwner = true});
  // No roles and no flags: the row still gets one badge, "Guest", whose action depends on the
  // right to invite.
  const Member guest{.id = "g", .name = "G"};
  struct Case {
    const Member* member;
    bool hide;
    bool canInvite;
    std::vector<std::pair<std::string, A>> badges;
  } cases[] = {
      {&pendingMe, false, true,
       {{"Pending", A::none}, {"You", A::none}, {"Contributor", A::editRoles}, {"MemberManager", A::editRoles}}},
      {&pendingMe, true, true, {{"Pending", A::none}, {"You", A::none}}},
      {&owner, false, false, {{"Owner", A::ownerInfo}, {"Computer owner", A::none}}},
      // A computer's access list: no workspace roles, the computer owner stays.
      {&owner, true, true, {{"Computer owner", A::editRoles}}},
      {&guest, false, false, {{"Guest", A::none}}},
      {&guest, false, true, {{"Guest", A::editRoles}}},
  };
  for (const auto& c : cases) {
    // Labels and actions are compared as one ordered list, so a missing, extra or misplaced badge
    // fails the case.
    std::vector<std::pair<std::string, A>> got;
    for (const auto& b : MemberBadges(*c.member, c.hide, c.canInvite)) got.emplace_back(b.label.toStdString(), b.action);
    EXPECT_EQ(got, c.badges) << c.member->id << " hide=" << c.hide;
  }
}

TEST(MemberRulesTest, InvitationLinkCarriesTheInvitationIdPercentEncoded) {
  EXPECT_EQ(InvitationLink(std::string("inv-7"), "https://w.example").toStdString(), "https://w.example/join?id=inv-7");
  // A raw "&" or "=" in the id would be read as query syntax, so each must arrive encoded: "&" as
  // %26, "=" as %3D, "/" as %2F and the space as %20.
  EXPECT_EQ(InvitationLink(std::string("a b&c=d/e"), "https://w.example").toStdString(),
            "https://w.example/join?id=a%20b%26c%3Dd%2Fe");
  EXPECT_EQ(InvitationLink(std::nullopt, "https://w.example").toStdString(), "https://w.example/join?id=");
  // The encoded slash keeps the id within one path segment, and decoding on the next line gives
  // back the same id.
  EXPECT_EQ(MemberLocation("m/1?x").toStdString(), "/workspace/members/m%2F1%3Fx");
  EXPECT_EQ(DecodeRouteParam("m%2F1%3Fx"), "m/1?x");
}

// Starts from all rights off and switches on the listed ones. The values index the array directly,
// so they must be Right values below kRightCount.
RightSet Set(std::initializer_list<int> on) {
  RightSet r{};
  for (int i : on) r[i] = true;
  return r;
}

// Both arrays follow the order of Right. For "several", edit is on only in the first set and
// deploy only in the second, so positions 3 and 4 are mixed, while connect is on in both and stays
// on. Unattended access is locked when connect is off, as in "one computer", but not when connect
// is mixed.
TEST(PermissionsEditStateTest, InitialSwitchesForOneComputerSeveralAndAnOwner) {
  using V = RightValue;
  struct Case {
    const char* name;
    std::vector<RightSet> items;
    bool owner;
    std::array<V, kRightCount> values;
    std::array<bool, kRightCount> changeable;
  } cases[] = {
      {"fresh access", {Set({kConnect})}, false,
       {V::on, V::off, V::off, V::off, V::off, V::off}, {true, true, true, true, true, true}},
      {"one computer", {Set({kEdit, kDelete})}, false,
       {V::off, V::off, V::off, V::on, V::off, V::on}, {true, false, true, true, true, true}},
      {"several", {Set({kConnect, kEdit}), Set({kConnect, kDeploy})}, false,
       {V::on, V::off, V::off, V::mixed, V::mixed, V::off}, {true, true, true, true, true, true}},
      {"mixed connect", {Set({kConnect, kConnectUnattended}), Set({})}, false,
       {V::mixed, V::mixed, V::off, V::off, V::off, V::off}, {true, true, true, true, true, true}},
      {"owner among them", {Set({}), Set({kConnect})}, true,
       {V::off, V::off, V::off, V::off, V::off, V::off}, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    const auto state = PermissionsEditState::FromItems(c.items, c.owner);
    EXPECT_EQ(state.owner(), c.owner) << c.name;
    for (int r = 0; r < kRightCount; ++r) {
      // With an owner among the items only the locking matters. The loop skips the value checks,
      // so the values in that table row are never compared.
      if (c.owner) {
        EXPECT_FALSE(state.changeable(r)) << c.name << " right " << r;
        continue;
      }
      EXPECT_EQ(state.value(r), c.values[r]) << c.name << " right " << r;
      EXPECT_EQ(state.changeable(r), c.changeable[r]) << c.name << " right " << r;
    }
  }
}

// Runs one state through connect off and on again. Each step builds on the previous one, so the
// order of the calls matters.
TEST(PermissionsEditStateTest, UnattendedFollowsConnectAndIsSavedOffWithoutIt) {
  auto state = PermissionsEditState::FromItems({Set({kConnect, kConnectUnattended})}, false);
  state.set(kConnect, false);
  EXPECT_FALSE(state.changeable(kConnectUnattended));
  EXPECT_EQ(state.shown(kConnectUnattended), RightValue::off);
  // The base passed in has both rights on, which shows that the save actively clears unattended
  // access and does not merely leave it alone.
  EXPECT_EQ(state.apply(Set({kConnect, kConnectUnattended})), Set({}));
  // A disabled row cannot be switched on behind the user's back.
  state.set(kConnectUnattended, true);
  EXPECT_EQ(state.apply(Set({})), Set({}));
  state.set(kConnect, true);
  // Unattended access was on at the start and was shown as off only while connect was off, so it
  // is on again here.
  EXPECT_EQ(state.shown(kConnectUnattended), RightValue::on);
  EXPECT_EQ(state.apply(Set({})), Set({kConnect, kConnectUnattended}));
}

// h1 has connect and edit, h2 only connect, h3 connect, edit and delete. Edit and delete therefore
// start mixed, and connect is on for all three.
TEST(PermissionsEditStateTest, BulkSaveChangesOnlyTheSwitchedRights) {
  const std::vector<Host> hosts = {
      api::withRights(Host{.id = "h1"}, {.canConnect = true, .canEdit = true}),
      api::withRights(Host{.id = "h2"}, {.canConnect = true}),
      api::withRights(Host{.id = "h3"}, {.canConnect = true, .canEdit = true, .canDelete = true}),
  };
  auto state = PermissionsEditState::FromItems({RightsOf(hosts[0]), RightsOf(hosts[1]), RightsOf(hosts[2])}, false);
  ASSERT_EQ(state.value(kEdit), RightValue::mixed);
  // Only "Host as" is switched: each computer keeps its own edit/delete.
  state.set(kDeploy, true);
  // Computers are grouped by the rights they end up with. Adding deploy to three different sets
  // leaves three different sets, so there are three groups of one. The size is asserted first
  // because the lines below index into the groups.
  auto groups = SaveGroups(hosts, state);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(RightsOf(groups[0][0]), Set({kConnect, kEdit, kDeploy}));
  EXPECT_EQ(RightsOf(groups[1][0]), Set({kConnect, kDeploy}));
  EXPECT_EQ(RightsOf(groups[2][0]), Set({kConnect, kEdit, kDeploy, kDelete}));
  // Switching the mixed ones too: one request for all, same six values.
  state.set(kEdit, false);
  state.set(kDelete, false);
  groups = SaveGroups(hosts, state);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 3u);
  for (const auto& h : groups[0]) EXPECT_EQ(RightsOf(h), Set({kConnect, kDeploy}));
  // The last computer is still last, so grouping has kept the order of the input.
  EXPECT_EQ(groups[0][2].id, "h3");
}

}  // namespace
}  // namespace velmora::screens::members
