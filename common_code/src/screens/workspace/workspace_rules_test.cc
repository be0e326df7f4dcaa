// The workspace group's pure rules: the form validators, the invitation
// link, the roles' parameter form and the session dates (under a time zone
// far from UTC, so that a shift would show).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/screens/workspace/workspace_select_popup.h"

namespace velmora::screens {
namespace {

// One row of a table: the text given to a rule and the text it must return. The loops turn "no
// error" into empty text, so valid rows can be compared in the same way as failing ones.
struct Case {
  const char* input;
  const char* expected;  // "" for valid
};

// "Team; One" stands in both tables on purpose: the dialog refuses the semicolon, while the create
// page checks only for a blank name. The messages also differ by the full stop.
TEST(WorkspaceRulesTest, NameRulesOfTheDialogAndOfTheCreatePage) {
  const Case dialog[] = {{"", "Name cannot be empty."},
                         {"   ", "Name cannot be empty."},
                         {"\t\n", "Name cannot be empty."},
                         {"Team; One", "Name contains invalid characters"},
                         {"a\"b", "Name contains invalid characters"},
                         {"$", "Name contains invalid characters"},
                         {"me@home", "Name contains invalid characters"},
                         {"stars*", "Name contains invalid characters"},
                         {"  Studio  ", ""},
                         {"Équipe 東京 #1", ""}};
  for (const auto& c : dialog) {
    // Decoded as UTF-8, so that the accented and Japanese letters reach the rule as real
    // characters. The result is a std::string, which makes the comparison with expected one of
    // content, not of pointers.
    EXPECT_EQ(ValidateWorkspaceName(QString::fromUtf8(c.input)).value_or(QString()).toStdString(),
              c.expected)
        << c.input;
  }
  const Case page[] = {{"", "Name cannot be empty"},
                       {"   ", "Name cannot be empty"},
                       {"Team; One", ""},
                       {"  Studio  ", ""}};
  for (const auto& c : page) {
    EXPECT_EQ(ValidateFirstWorkspaceName(QString::fromUtf8(c.input)).value_or(QString()).toStdString(),
              c.expected)
        << c.input;
  }
}

// The two rules treat blanks differently: spaces alone pass as an icon address but fail as an
// e-mail.
TEST(WorkspaceRulesTest, IconUrlAndEmailRules) {
  const Case urls[] = {{"", ""},
                       {"   ", ""},
                       {"https://cdn.example/icon.png", ""},
                       {"ftp://host/x", ""},
                       {"icon.png", "Invalid URL"},
                       {"https://", "Invalid URL"},
                       {"mailto:a@b.example", "Invalid URL"},
                       {"not a url", "Invalid URL"}};
  for (const auto& c : urls) {
    EXPECT_EQ(ValidateIconUrl(c.input).value_or(QString()).toStdString(), c.expected) << c.input;
  }
  // Among the failing rows are a domain without a dot, spaces before or inside the address, and
  // two dots in a row, which would leave an empty atom between them.
  const Case emails[] = {{"", ""},
                         {"ann@example.com", ""},
                         {"first.last+tag@mail.example.org", ""},
                         {" ", "Enter a valid email or leave blank"},
                         {"ann", "Enter a valid email or leave blank"},
                         {"ann@", "Enter a valid email or leave blank"},
                         {"ann@example", "Enter a valid email or leave blank"},
                         {"ann @example.com", "Enter a valid email or leave blank"},
                         {" ann@example.com", "Enter a valid email or leave blank"},
                         {"a..b@example.com", "Enter a valid email or leave blank"}};
  for (const auto& c : emails) {
    // The brackets make a lone space visible in a failure message.
    EXPECT_EQ(ValidateInviteEmail(c.input).value_or(QString()).toStdString(), c.expected)
        << "[" << c.input << "]";
  }
}

// Expects the default site, so no override may be in force when this runs.
TEST(WorkspaceRulesTest, InvitationLinkEncodesTheIdAsOneQueryValue) {
  EXPECT_EQ(InvitationLink("inv-7").toStdString(), "https://velmora.com/join?id=inv-7");
  EXPECT_EQ(InvitationLink("").toStdString(), "https://velmora.com/join?id=");
  // Each character that could end or split the query value is escaped: space, "&", "=", "#" and
  // "/". The dots stay, as they need no escape.
  EXPECT_EQ(InvitationLink("a b&x=1#f/..").toStdString(),
            "https://velmora.com/join?id=a%20b%26x%3D1%23f%2F..");
}

TEST(WorkspaceRulesTest, RolesGoThroughTheirParameterFormInOrder) {
  using api::MemberRole;
  // Given in the reverse of OfferedRoles() order, so that a result sorted by that list would fail
  // here.
  EXPECT_EQ(JoinRoles({MemberRole::membermanager, MemberRole::contributor}).toStdString(),
            "MemberManager,Contributor");
  EXPECT_EQ(JoinRoles({}).toStdString(), "");
  // The way back yields the same order, which shows that the two functions are inverse for offered
  // roles.
  EXPECT_EQ(SplitRoles("MemberManager,Contributor"),
            (std::vector<MemberRole>{MemberRole::membermanager, MemberRole::contributor}));
  // Unknown names and repeats are dropped; case must match the wire value.
  EXPECT_EQ(SplitRoles("Owner,contributor,Contributor,Contributor,"),
            (std::vector<MemberRole>{MemberRole::contributor}));
  // The unknown role has no wire value to show, so its label is empty and JoinRoles() would skip
  // it.
  EXPECT_EQ(RoleLabel(MemberRole::swaggerGeneratedUnknown).toStdString(), "");
}

TEST(WorkspaceRulesTest, SessionDatesAreShownInUtcOrAsWrittenWhateverTheLocalZone) {
  // A zone with daylight saving, so that a local conversion would show.
  setenv("TZ", "America/New_York", 1);
  // Makes the C library read the changed TZ variable. The setting is not restored, so it also
  // holds for tests that run later in this process.
  tzset();
  // The offset rows cross midnight both ways: 23:30 at -02:00 moves to the next day, and 00:15 at
  // +0530 goes back 330 minutes to 18:45 the day before. The refused rows include an impossible
  // date, hour 25, a date without a time, and an offset of 99 hours.
  const Case dates[] = {
      {"", "-"},
      {"2024-03-05T14:07:09Z", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09.987Z", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09.987654Z", "2024-03-05 14:07:09"},
      {"2024-03-05T23:30:00-02:00", "2024-03-06 01:30:00"},
      {"2024-03-05T00:15:00+0530", "2024-03-04 18:45:00"},
      // No zone: shown as written, also in the hour the local clock skips.
      {"2024-03-10T02:30:00", "2024-03-10 02:30:00"},
      {"2024-03-05T14:07", "2024-03-05 14:07:00"},
      // What is not a date-time is shown as unknown, never thrown.
      {"yesterday", "Unknown"},
      {"2024-02-30T10:00:00Z", "Unknown"},
      {"2024-03-05T25:00:00Z", "Unknown"},
      {"2024-03-05", "Unknown"},
      {"2024-03-05T14:07:09+99:00", "Unknown"}};
  for (const auto& c : dates) {
    EXPECT_EQ(FormatSessionDate(c.input).toStdString(), c.expected) << c.input;
  }
}

// Covers the order of the picker: the current workspace moves to the front and the others keep
// their places.
TEST(WorkspaceRulesTest, PickerPutsTheCurrentWorkspaceFirstAndKeepsTheRestInOrder) {
  // Builds a workspace whose id is also its name, enough for an ordering that is checked by id.
  auto ws = [](const char* id) {
    api::Workspace w;
    w.id = id;
    w.name = id;
    return w;
  };
  const std::vector<api::Workspace> list = {ws("a"), ws("b"), ws("c"), ws("d")};
  // Joins the ids into one short text, so that an order can be compared at a glance. It reads each
  // id without a check, which holds because ws() sets them all.
  auto ids = [](const std::vector<api::Workspace>& l) {
    std::string out;
    for (const auto& w : l) out += *w.id;
    return out;
  };
  // "c" moves from third to first, and a, b and d follow in their old order, giving "cabd".
  EXPECT_EQ(ids(OrderWorkspaces(list, "c")), "cabd");
  // Without a current id, or with one not in the list as in the next check, nothing moves and no
  // entry is lost.
  EXPECT_EQ(ids(OrderWorkspaces(list, "")), "abcd");
  EXPECT_EQ(ids(OrderWorkspaces(list, "zz")), "abcd");
}

}  // namespace
}  // namespace velmora::screens
