/*
 * Checks that the envelopes read, write, compare and hash as their header promises. Most cases are
 * table rows giving a model name, an input text and the expected output text or error; runCase
 * picks the matching type, and one parameterized test runs them all. Separate tests cover what a
 * round trip cannot show: the state of optional fields after reading, the update requests that
 * have no reader, equality with hashing, and roles that cannot be written.
 */
#include "common_code/src/api/models/envelopes.h"

#include <gtest/gtest.h>

#include <map>

#include "common_code/src/api/models/test_round_trip.h"

namespace velmora::api {
namespace {

using testing::RoundTripCase;
using testing::expectRoundTrip;
using testing::roundTrip;

// Turns the model name of a row into a call on the right type, since a test parameter cannot carry
// a C++ type. The table is built once, on the first call. Update requests are not in it because
// they have no fromJson.
std::string runCase(const RoundTripCase& c) {
  static const std::map<std::string, std::function<std::string(const std::string&)>> kEnvelopes = {
      {"WorkspaceResponse", roundTrip<WorkspaceResponse>},
      {"HostResponse", roundTrip<HostResponse>},
      {"AppResponse", roundTrip<AppResponse>},
      {"MemberResponse", roundTrip<MemberResponse>},
      {"InvitationResponse", roundTrip<InvitationResponse>},
      {"SessionResponse", roundTrip<SessionResponse>},
      {"WorkspaceListResponse", roundTrip<WorkspaceListResponse>},
      {"HostListResponse", roundTrip<HostListResponse>},
      {"AppListResponse", roundTrip<AppListResponse>},
      {"MemberListResponse", roundTrip<MemberListResponse>},
      {"InvitationListResponse", roundTrip<InvitationListResponse>},
      {"SessionListResponse", roundTrip<SessionListResponse>},
      {"HostListWithPermissionsResponse", roundTrip<HostListWithPermissionsResponse>},
      {"AppListWithPermissionsResponse", roundTrip<AppListWithPermissionsResponse>},
      {"MemberListWithPermissionsResponse", roundTrip<MemberListWithPermissionsResponse>},
      {"StatusResponse", roundTrip<StatusResponse>},
  };
  // at() throws for a name that is not in the table, so a misspelled model or a new envelope that
  // was not registered makes its row fail instead of passing unnoticed.
  return kEnvelopes.at(c.model)(c.input);
}

// Needs no state of its own; it exists so that the three groups of rows below share one test body.
class EnvelopeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EnvelopeRoundTrip, ReadsAndWritesBack) {
  const auto& c = GetParam();
  // Success and failure rows take the same path: a failure is compared as text starting with
  // "ERROR: ".
  expectRoundTrip(c, runCase(c));
}

// The expected text is often not the input. Keys come out in the envelope's fixed order, null
// fields vanish, and a nested record gains its empty lists, such as apps and tags for a host. The
// member row with role "X" reads well and fails only on writing, so its error comes from toJson,
// while the workspace without a name already fails on reading.
INSTANTIATE_TEST_SUITE_P(
    SingleRecord, EnvelopeRoundTrip,
    ::testing::Values(
        RoundTripCase{"WorkspaceResponse", R"({})", R"({})"},
        RoundTripCase{"WorkspaceResponse", R"({"workspace":{"name":"w"},"errorMessage":"e"})",
                      R"({"errorMessage":"e","workspace":{"name":"w"}})"},
        RoundTripCase{"WorkspaceResponse", R"({"workspace":{}})",
                      "ERROR: WorkspaceResponse.workspace: Workspace.name: required"},
        RoundTripCase{"WorkspaceResponse", R"({"workspace":"w"})",
                      "ERROR: WorkspaceResponse.workspace: expected an object"},
        RoundTripCase{"HostResponse", R"({"host":null,"errorMessage":null})", R"({})"},
        RoundTripCase{"HostResponse", R"({"host":{"id":"h","token":"t"}})",
                      R"({"host":{"id":"h","apps":[],"tags":[],"token":"t"}})"},
        RoundTripCase{"HostResponse", R"({"errorMessage":404})",
                      "ERROR: HostResponse.errorMessage: expected a string"},
        RoundTripCase{"AppResponse", R"({"app":{"name":"a"}})",
                      R"({"app":{"name":"a","tags":[]}})"},
        RoundTripCase{"MemberResponse", R"({"member":{"id":"m","name":"n"}})",
                      R"({"member":{"id":"m","name":"n","roles":[]}})"},
        RoundTripCase{"MemberResponse", R"({"member":{"id":"m","name":"n","roles":["X"]}})",
                      "ERROR: MemberResponse.member: Member.roles[0]"},
        RoundTripCase{"InvitationResponse", R"({"invitation":{"id":"i"}})",
                      R"({"invitation":{"id":"i","roles":[]}})"},
        RoundTripCase{"SessionResponse", R"({"session":{"id":"s","token":"t"}})",
                      R"({"session":{"id":"s","token":"t"}})"},
        RoundTripCase{"StatusResponse", R"({})", R"({})"},
        RoundTripCase{"StatusResponse", R"({"errorMessage":"no"})", R"({"errorMessage":"no"})"},
        RoundTripCase{"StatusResponse", R"([1])", "ERROR: StatusResponse: expected an object"}));

// Null is judged by where it stands: as the whole hosts value it reads as an empty list, but as an
// element it fails with its index, hosts[1]. An app's hostCount of 1.5 comes back as 1, so
// fractions are cut off and not rejected. The session row with four keys arrives in reverse order
// to show that the output order does not depend on the input.
INSTANTIATE_TEST_SUITE_P(
    Lists, EnvelopeRoundTrip,
    ::testing::Values(
        RoundTripCase{"WorkspaceListResponse", R"({})", R"({"workspaces":[]})"},
        RoundTripCase{"WorkspaceListResponse", R"({"workspaces":[{"name":"a"},{"name":"b"}]})",
                      R"({"workspaces":[{"name":"a"},{"name":"b"}]})"},
        RoundTripCase{"WorkspaceListResponse", R"({"workspaces":[{"name":"a"},{"id":"b"}]})",
                      "ERROR: WorkspaceListResponse.workspaces[1]: Workspace.name"},
        RoundTripCase{"HostListResponse", R"({"hosts":null})", R"({"hosts":[]})"},
        RoundTripCase{"HostListResponse", R"({"hosts":[{},null]})",
                      "ERROR: HostListResponse.hosts[1]: expected an object, got null"},
        RoundTripCase{"HostListResponse", R"({"hosts":{}})",
                      "ERROR: HostListResponse.hosts: expected an array"},
        RoundTripCase{"AppListResponse", R"({"apps":[{"name":"a","hostCount":1.5}]})",
                      R"({"apps":[{"name":"a","tags":[],"hostCount":1}]})"},
        RoundTripCase{"MemberListResponse", R"({"members":[]})", R"({"members":[]})"},
        RoundTripCase{"MemberListResponse", R"({"members":[{"id":"a","name":"b","roles":[1]}]})",
                      "ERROR: MemberListResponse.members[0]: Member.roles[0]"},
        RoundTripCase{"InvitationListResponse", R"({"invitations":[{}]})",
                      R"({"invitations":[{"roles":[]}]})"},
        RoundTripCase{"SessionListResponse", R"({"sessions":[{"id":"s"}]})",
                      R"({"sessions":[{"id":"s"}]})"},
        RoundTripCase{"SessionListResponse",
                      R"({"hasMore":false,"nextCursor":"c2","sessions":[],"errorMessage":"e"})",
                      R"({"errorMessage":"e","sessions":[],"nextCursor":"c2","hasMore":false})"},
        RoundTripCase{"SessionListResponse", R"({"hasMore":"yes"})",
                      "ERROR: SessionListResponse.hasMore: expected a boolean"},
        RoundTripCase{"SessionListResponse", R"({"nextCursor":12})",
                      "ERROR: SessionListResponse.nextCursor: expected a string"}));

// Permissions sent last are still written first, and a null leaves no key at all. An empty object
// stays an empty object, which keeps "no flags set" apart from "no permissions". A flag of the
// wrong type reports both levels: the envelope's key, then WorkspacePermissions.canManageApps.
INSTANTIATE_TEST_SUITE_P(
    WithPermissions, EnvelopeRoundTrip,
    ::testing::Values(
        RoundTripCase{"HostListWithPermissionsResponse", R"({"permissions":null})",
                      R"({"hosts":[]})"},
        RoundTripCase{"HostListWithPermissionsResponse",
                      R"({"hosts":[{"id":"h"}],"errorMessage":"e","permissions":{"isOwner":true}})",
                      R"({"permissions":{"isOwner":true},"errorMessage":"e",)"
                      R"("hosts":[{"id":"h","apps":[],"tags":[]}]})"},
        RoundTripCase{"HostListWithPermissionsResponse", R"({"hosts":[null]})",
                      "ERROR: HostListWithPermissionsResponse.hosts[0]"},
        RoundTripCase{"HostListWithPermissionsResponse", R"({"permissions":[]})",
                      "ERROR: HostListWithPermissionsResponse.permissions: expected an object"},
        RoundTripCase{"AppListWithPermissionsResponse",
                      R"({"apps":[],"permissions":{"canManageApps":false}})",
                      R"({"permissions":{"canManageApps":false},"apps":[]})"},
        RoundTripCase{"AppListWithPermissionsResponse",
                      R"({"permissions":{"canManageApps":"no"}})",
                      "ERROR: AppListWithPermissionsResponse.permissions: "
                      "WorkspacePermissions.canManageApps"},
        RoundTripCase{"MemberListWithPermissionsResponse",
                      R"({"members":[{"id":"m","name":"n","roles":["Contributor"]}],)"
                      R"("permissions":{}})",
                      R"({"permissions":{},"members":[{"id":"m","name":"n",)"
                      R"("roles":["Contributor"]}]})"}));

TEST(EnvelopeReading, SessionPageKeepsCursorAbsent) {
  // The two paging fields disagree on purpose: more is announced but no cursor is given. Reading
  // must keep both as received and not invent a cursor or change the flag.
  auto page = SessionListResponse::fromJson(Json::parse(R"({"sessions":[],"hasMore":true})"));
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->nextCursor, std::nullopt);
  EXPECT_EQ(page->hasMore, true);
}

TEST(EnvelopeReading, PermissionsNullReadsAbsent) {
  // Reads the struct directly, because the written text alone would not show whether the field is
  // truly empty or merely skipped on output.
  auto reply = HostListWithPermissionsResponse::fromJson(
      Json::parse(R"({"permissions":null,"hosts":[{"id":"h"}]})"));
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply->permissions.has_value());
  // ASSERT stops the test here, so the index below is never applied to an empty vector.
  ASSERT_EQ(reply->hosts.size(), 1u);
  EXPECT_EQ(reply->hosts[0].id, "h");
}

TEST(UpdateRequests, KeysAndPresence) {
  // Each request appears once with as little set as possible and once with every field set. The
  // pairs show the rule: unset optionals vanish, while false and an empty list are sent when they
  // have been set. The app request has no optionals, so setting only the name still yields four
  // keys.
  const std::vector<std::pair<Json, std::string>> cases = {
      {WorkspaceUpdateRequest{.name = "w"}.toJson(), R"({"name":"w"})"},
      {WorkspaceUpdateRequest{.name = "w", .iconUrl = "i"}.toJson(), R"({"name":"w","iconUrl":"i"})"},
      {HostUpdateRequest{.name = "pc"}.toJson(), R"({"name":"pc"})"},
      {HostUpdateRequest{.name = "pc", .multiSession = false, .tags = std::vector<std::string>{}}
           .toJson(),
       R"({"name":"pc","multiSession":false,"tags":[]})"},
      {AppUpdateRequest{.name = "a"}.toJson(), R"({"name":"a","cmd":"","iconUrl":"","tags":[]})"},
      {AppUpdateRequest{.name = "a", .cmd = "c", .iconUrl = "i", .tags = {"x", "y"}}.toJson(),
       R"({"name":"a","cmd":"c","iconUrl":"i","tags":["x","y"]})"},
  };
  // Compares whole texts, so a change in key order fails as well as a missing key.
  for (const auto& [json, expected] : cases) EXPECT_EQ(json.dump(), expected);
  // The text form must equal the dumped body, since it is meant to be sent as it stands.
  EXPECT_EQ(WorkspaceUpdateRequest{.name = "w"}.toString(), R"({"name":"w"})");
}

TEST(EnvelopeEquality, FieldByField) {
  auto a = StatusResponse::fromJson(Json::object()).value();
  auto b = StatusResponse::fromJson(Json::object()).value();
  EXPECT_EQ(a, b);
  // Equal values must share a hash; otherwise unordered containers would miss them.
  EXPECT_EQ(a.hashCode(), b.hashCode());

  const char* text = R"({"permissions":{"isOwner":true},"hosts":[{"id":"a"},{"id":"b"}]})";
  // The same text is parsed twice so that x and y are separate objects and equality rests on their
  // contents.
  auto x = HostListWithPermissionsResponse::fromJson(Json::parse(text)).value();
  auto y = HostListWithPermissionsResponse::fromJson(Json::parse(text)).value();
  EXPECT_EQ(x, y);
  // Compares the std::hash of one object with the hashCode of its equal twin, which covers both
  // the specialization from the header and the agreement of the hashes.
  EXPECT_EQ(std::hash<HostListWithPermissionsResponse>{}(x), y.hashCode());
  // Only the order changes, from a, b to b, a, and that alone must make the replies unequal.
  std::swap(y.hosts[0], y.hosts[1]);
  EXPECT_NE(x, y);

  // Same contents, different envelope types: hashes differ.
  EXPECT_NE(HostListResponse{}.hashCode(), AppListResponse{}.hashCode());
}

TEST(EnvelopeWriting, UnknownRoleInsideFails) {
  // The role is set directly, without JSON, so nothing but the writer can be the cause of the
  // failure.
  MemberListResponse list{.members = {Member{.id = "m", .name = "n",
                                             .roles = std::vector{MemberRole::swaggerGeneratedUnknown}}}};
  EXPECT_FALSE(list.toJson().ok());
  // The single-record path uses a different helper from the list path above, so it is checked on
  // its own.
  InvitationResponse single{.invitation = Invitation{.roles = std::vector{MemberRole::swaggerGeneratedUnknown}}};
  EXPECT_FALSE(single.toJson().ok());
}

}  // namespace
}  // namespace velmora::api
