/*
 * Pins the JSON form and the value behaviour of the workspace records. The table cases feed a JSON
 * text to runCase, which picks the record type by name, reads the text and writes the record back;
 * expectRoundTrip then compares one string, so a single case covers key order, defaults and error
 * wording. An expectation that starts with ERROR is matched as a prefix, which lets it stop in the
 * middle of a message. The plain tests after the tables build records in code, because reading
 * fills in empty lists and would hide how absent fields behave.
 */
#include "common_code/src/api/models/resource_models.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "common_code/src/api/models/test_round_trip.h"

namespace velmora::api {
namespace {

using testing::RoundTripCase;
using testing::expectRoundTrip;
using testing::roundTrip;

// Runs one case through the reader and writer of the type that c.model names. The answer does not
// tell which of the two steps failed; only the message after "ERROR: " does.
std::string runCase(const RoundTripCase& c) {
  // A type needs an entry here before a case can name it. Suggestion has none, as it has no
  // fromJson for roundTrip to call.
  static const std::map<std::string, std::function<std::string(const std::string&)>> kModels = {
      {"Workspace", roundTrip<Workspace>},
      {"Host", roundTrip<Host>},
      {"App", roundTrip<App>},
      {"Member", roundTrip<Member>},
      {"Invitation", roundTrip<Invitation>},
      {"Session", roundTrip<Session>},
      {"WorkspacePermissions", roundTrip<WorkspacePermissions>},
  };
  // at() throws for a name that is not in the table, so a mistyped model fails its test instead of
  // passing unnoticed.
  return kModels.at(c.model)(c.input);
}

// Wraps `inner` in `depth` JSON arrays: nested(2) gives [[1]]. The depth must not be negative,
// since it becomes an unsigned repeat count.
std::string nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Empty fixture shared by the five instantiations below, so that each table row runs as a test of
// its own through one body.
class ModelRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ModelRoundTrip, ReadsAndWritesBack) {
  const auto& c = GetParam();
  expectRoundTrip(c, runCase(c));
}

// The two seats values that come back digit for digit are the ends of the signed 64-bit range.
// They show that whole numbers do not pass through a double, which would round 9223372036854775807
// up to 9223372036854775808. A fraction of zero is accepted, so 3.0 is written as 3. A missing
// name and a null name both fail as required, while a null iconUrl is merely left out.
INSTANTIATE_TEST_SUITE_P(
    Workspace, ModelRoundTrip,
    ::testing::Values(
        RoundTripCase{"Workspace", R"({"name":"w"})", R"({"name":"w"})"},
        RoundTripCase{"Workspace", R"({})", "ERROR: Workspace.name: required text is missing"},
        RoundTripCase{"Workspace", R"({"name":null})", "ERROR: Workspace.name: required"},
        RoundTripCase{"Workspace", R"({"name":7})", "ERROR: Workspace.name: expected a string"},
        // Keys come out in field order whatever order they came in; unknown
        // keys and nulls are dropped.
        RoundTripCase{"Workspace",
                      R"({"seats":4,"extra":{"a":1},"subscriptionId":"s","idToken":"it",)"
                      R"("token":"t","iconUrl":null,"name":"n","id":"i"})",
                      R"({"id":"i","name":"n","token":"t","idToken":"it","subscriptionId":"s","seats":4})"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":3.0})", R"({"name":"w","seats":3})"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":3})", R"({"name":"w","seats":3})"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":9223372036854775807})",
                      R"({"name":"w","seats":9223372036854775807})"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":-9223372036854775808})",
                      R"({"name":"w","seats":-9223372036854775808})"},
        // Numbers that no signed 64-bit value holds fail rather than wrap.
        RoundTripCase{"Workspace", R"({"name":"w","seats":9223372036854775808})",
                      "ERROR: Workspace.seats: number out of"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":18446744073709551615})",
                      "ERROR: Workspace.seats: number out of"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":99999999999999999999999})",
                      "ERROR: Workspace.seats: number out of"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":-1e300})",
                      "ERROR: Workspace.seats: number out of"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":"3"})",
                      "ERROR: Workspace.seats: expected a number, got string"},
        RoundTripCase{"Workspace", R"({"name":"w","seats":true})",
                      "ERROR: Workspace.seats: expected a number"},
        RoundTripCase{"Workspace", R"([])", "ERROR: Workspace: expected an object, got array"},
        RoundTripCase{"Workspace", R"("w")", "ERROR: Workspace: expected an object"},
        RoundTripCase{"Workspace", R"(null)", "ERROR: Workspace: expected an object"}));

// A null list counts as absent and becomes empty, but a null element inside a list is an error,
// reported with its index. Errors in a nested record keep both paths: the second app without a
// name gives "Host.apps[1]: App.name: ...". Nested records get their own defaults too, so the app
// read without tags is written with "tags":[]. The 50000-level inputs would exhaust the stack of
// code that recursed once per level; the refusal already comes at the first element.
INSTANTIATE_TEST_SUITE_P(
    Host, ModelRoundTrip,
    ::testing::Values(
        // A host read from nothing still carries its two lists.
        RoundTripCase{"Host", R"({})", R"({"apps":[],"tags":[]})"},
        RoundTripCase{"Host", R"({"tags":null,"apps":null})", R"({"apps":[],"tags":[]})"},
        RoundTripCase{
            "Host",
            R"({"canDelete":false,"canDeploy":true,"canEditAccess":false,"canEdit":true,)"
            R"("canConnectUnattended":false,"canConnect":true,"isHostOwner":true,"token":"tk",)"
            R"("tags":["b","a"],"apps":[{"name":"A","hostCount":2.9}],"occupied":false,)"
            R"("online":true,"active":true,"multiSession":false,"name":"pc","id":"h1"})",
            R"({"id":"h1","name":"pc","multiSession":false,"active":true,"online":true,)"
            R"("occupied":false,"apps":[{"name":"A","tags":[],"hostCount":2}],"tags":["b","a"],)"
            R"("token":"tk","isHostOwner":true,"canConnect":true,"canConnectUnattended":false,)"
            R"("canEdit":true,"canEditAccess":false,"canDeploy":true,"canDelete":false})"},
        RoundTripCase{"Host", R"({"tags":["a",1]})",
                      "ERROR: Host.tags[1]: expected a string, got number"},
        RoundTripCase{"Host", R"({"tags":[null]})", "ERROR: Host.tags[0]: expected a string"},
        RoundTripCase{"Host", R"({"tags":"a"})", "ERROR: Host.tags: expected an array"},
        RoundTripCase{"Host", R"({"apps":[null]})",
                      "ERROR: Host.apps[0]: expected an object, got null"},
        RoundTripCase{"Host", R"({"apps":[{"name":"a"},{}]})",
                      "ERROR: Host.apps[1]: App.name: required"},
        RoundTripCase{"Host", R"({"apps":{"name":"a"}})", "ERROR: Host.apps: expected an array"},
        RoundTripCase{"Host", R"({"online":"true"})", "ERROR: Host.online: expected a boolean"},
        RoundTripCase{"Host", R"({"online":1})", "ERROR: Host.online: expected a boolean"},
        RoundTripCase{"Host", R"({"name":["pc"]})", "ERROR: Host.name: expected a string"},
        // Hostile nesting: ignored under an unknown key, refused in a list.
        RoundTripCase{"Host", R"({"junk":)" + nested(50000) + "}", R"({"apps":[],"tags":[]})"},
        RoundTripCase{"Host", R"({"tags":)" + nested(50000) + "}",
                      "ERROR: Host.tags[0]: expected a string, got array"},
        RoundTripCase{"Host", R"({"apps":[)" + nested(50000) + "]}",
                      "ERROR: Host.apps[0]: expected an object, got array"}));

// A fractional count is cut toward zero rather than rounded: 2.9 gives 2 and -2.9 gives -2. The
// range check still applies to such numbers, so 1e19 fails, being above the signed 64-bit maximum
// of about 9.22e18. A count of 0 is a value and is written, unlike an absent one.
INSTANTIATE_TEST_SUITE_P(
    App, ModelRoundTrip,
    ::testing::Values(
        RoundTripCase{"App", R"({"name":"a"})", R"({"name":"a","tags":[]})"},
        RoundTripCase{"App", R"({"name":"a","hostCount":2.9})",
                      R"({"name":"a","tags":[],"hostCount":2})"},
        RoundTripCase{"App", R"({"name":"a","hostCount":-2.9})",
                      R"({"name":"a","tags":[],"hostCount":-2})"},
        RoundTripCase{"App", R"({"name":"a","hostCount":"2"})",
                      "ERROR: App.hostCount: expected a number"},
        RoundTripCase{"App", R"({"name":"a","hostCount":1e19})",
                      "ERROR: App.hostCount: number out of"},
        RoundTripCase{"App",
                      R"({"hostCount":0,"tags":["x"],"iconUrl":"i","cmd":"c","name":"n","id":"a1"})",
                      R"({"id":"a1","name":"n","cmd":"c","iconUrl":"i","tags":["x"],"hostCount":0})"},
        RoundTripCase{"App", R"({"id":"a1"})", "ERROR: App.name: required"},
        RoundTripCase{"App", R"({"name":"a","cmd":{}})", "ERROR: App.cmd: expected a string"}));

// Required means present, not filled: empty id and name are accepted, while a missing or null one
// fails. The id is checked before the name. In the row with the role "Admin" the expected error
// comes from toJson, and its index 1 points at the offending role, not at the valid "Contributor"
// before it.
INSTANTIATE_TEST_SUITE_P(
    Member, ModelRoundTrip,
    ::testing::Values(
        RoundTripCase{"Member", R"({"name":"n"})", "ERROR: Member.id: required text is missing"},
        RoundTripCase{"Member", R"({"id":null,"name":"n"})", "ERROR: Member.id: required"},
        RoundTripCase{"Member", R"({"id":"m"})", "ERROR: Member.name: required"},
        RoundTripCase{"Member", R"({"id":"","name":""})", R"({"id":"","name":"","roles":[]})"},
        RoundTripCase{
            "Member",
            R"({"canDelete":true,"canDeploy":false,"canEditAccess":true,"canEdit":false,)"
            R"("canConnectUnattended":true,"canConnect":false,"isHostOwner":false,)"
            R"("roles":["MemberManager","Contributor"],"invitationGuid":"g","isPending":true,)"
            R"("isMyself":false,"isOwner":true,"email":"e@x","name":"n","id":"m"})",
            R"({"id":"m","name":"n","email":"e@x","isOwner":true,"isMyself":false,)"
            R"("isPending":true,"invitationGuid":"g","roles":["MemberManager","Contributor"],)"
            R"("isHostOwner":false,"canConnect":false,"canConnectUnattended":true,"canEdit":false,)"
            R"("canEditAccess":true,"canDeploy":false,"canDelete":true})"},
        // An unknown role reads, but the member cannot be written back.
        RoundTripCase{"Member", R"({"id":"m","name":"n","roles":["Contributor","Admin"]})",
                      "ERROR: Member.roles[1]: MemberRole.swaggerGeneratedUnknown"},
        RoundTripCase{"Member", R"({"id":"m","name":"n","roles":"Contributor"})",
                      "ERROR: Member.roles: expected an array"},
        RoundTripCase{"Member", R"({"id":"m","name":"n","isOwner":null})",
                      R"({"id":"m","name":"n","roles":[]})"}));

// An operating system that cannot be matched does not stop a session from being read, whether it
// is an unknown name, a number or "macos" in the wrong case; the key is just missing from the
// written text. Other fields stay strict, so a numeric createdAt is an error. Permissions have no
// list to fill in, which is why an empty object comes back empty, whereas an invitation gains its
// roles.
INSTANTIATE_TEST_SUITE_P(
    Others, ModelRoundTrip,
    ::testing::Values(
        RoundTripCase{"Invitation", R"({})", R"({"roles":[]})"},
        RoundTripCase{"Invitation",
                      R"({"roles":["Contributor"],"idToken":"t","workspaceName":"w",)"
                      R"("restrictEmail":"r","name":"n","id":"i"})",
                      R"({"id":"i","name":"n","restrictEmail":"r","workspaceName":"w",)"
                      R"("idToken":"t","roles":["Contributor"]})"},
        RoundTripCase{"Invitation", R"({"name":false})", "ERROR: Invitation.name: expected"},
        RoundTripCase{"Session", R"({"clientOs":"BeOS","id":"s"})", R"({"id":"s"})"},
        RoundTripCase{"Session", R"({"clientOs":7})", R"({})"},
        RoundTripCase{"Session", R"({"clientOs":"macos"})", R"({})"},
        RoundTripCase{
            "Session",
            R"({"memberEmail":"me","memberName":"mn","memberId":"mi","resultCode":"ok",)"
            R"("finishedAt":"f","createdAt":"c","clientOs":"AndroidTv","token":"t",)"
            R"("hostId":"h","appIconUrl":"ai","appName":"an","appId":"a","id":"s"})",
            R"({"id":"s","appId":"a","appName":"an","appIconUrl":"ai","hostId":"h","token":"t",)"
            R"("clientOs":"AndroidTv","createdAt":"c","finishedAt":"f","resultCode":"ok",)"
            R"("memberId":"mi","memberName":"mn","memberEmail":"me"})"},
        RoundTripCase{"Session", R"({"createdAt":1700000000})",
                      "ERROR: Session.createdAt: expected a string"},
        RoundTripCase{"WorkspacePermissions", R"({})", R"({})"},
        RoundTripCase{
            "WorkspacePermissions",
            R"({"workspaceIconUrl":"wi","workspaceName":"wn","workspaceId":"w",)"
            R"("canManageApps":true,"canCreateHosts":false,"canDeleteMembers":true,)"
            R"("canInviteMembers":false,"isOwner":true,"memberName":"mn","memberId":"m"})",
            R"({"memberId":"m","memberName":"mn","isOwner":true,"canInviteMembers":false,)"
            R"("canDeleteMembers":true,"canCreateHosts":false,"canManageApps":true,)"
            R"("workspaceId":"w","workspaceName":"wn","workspaceIconUrl":"wi"})"},
        RoundTripCase{"WorkspacePermissions", R"({"isOwner":"yes"})",
                      "ERROR: WorkspacePermissions.isOwner: expected a boolean"}));

// Records built in code skip the defaults that fromJson applies, so this is where absent lists can
// be seen in the written text.
TEST(ModelWriting, AbsentFieldsAreLeftOut) {
  // The apps and tags are absent here, not empty, and so get no key; the same host after reading
  // would carry both as [].
  EXPECT_EQ(Host{.id = "h"}.toJson().dump(), R"({"id":"h"})");
  // A required field is written even when it is empty text.
  EXPECT_EQ(Workspace{.name = ""}.toJson().dump(), R"({"name":""})");
  EXPECT_EQ(App{.name = "a"}.toJson().dump(), R"({"name":"a"})");
  // Roles differ from the other lists: they are written as [] even when absent. The arrow reaches
  // through the Result that an invitation's toJson answers.
  EXPECT_EQ(Invitation{.name = "i"}.toJson()->dump(), R"({"name":"i","roles":[]})");
}

TEST(ModelWriting, RequestBodiesOfSessionAndSuggestion) {
  // Only the fields a request needs are set; the rest stay absent and out of the body.
  Session request{.appId = "a", .hostId = "h", .clientOs = OperatingSystem::macos};
  EXPECT_EQ(request.toJson().dump(), R"({"appId":"a","hostId":"h","clientOs":"macOS"})");
  // The operating system is not given, so the member's default, macos, is what appears as "macOS".
  EXPECT_EQ(Suggestion{.suggestion = "more fps"}.toJson().dump(),
            R"({"suggestion":"more fps","clientOs":"macOS"})");
  // The unknown member has no wire value and is never written.
  Session unknownOs{.id = "s", .clientOs = OperatingSystem::swaggerGeneratedUnknown};
  // An unknown operating system drops its key and the write still succeeds, whereas an unknown
  // role makes the whole write fail in the next test.
  EXPECT_EQ(unknownOs.toJson().dump(), R"({"id":"s"})");
}

TEST(ModelWriting, UnknownRoleFailsTheWrite) {
  // The valid role comes first, so the failure shows that each role is looked at and that no
  // shortened list is written.
  Member m{.id = "m", .name = "n",
           .roles = std::vector{MemberRole::contributor, MemberRole::swaggerGeneratedUnknown}};
  EXPECT_FALSE(m.toJson().ok());
  Invitation i{.roles = std::vector{MemberRole::swaggerGeneratedUnknown}};
  EXPECT_FALSE(i.toJson().ok());
  // writeJson must pass on the failure of a toJson that answers a Result, and wrap the plain Json
  // of one that cannot fail. Both forms are covered by this line and the next.
  EXPECT_FALSE(writeJson(m).ok());
  EXPECT_TRUE(writeJson(Workspace{.name = "w"}).ok());
}

// Covers operator== and hashCode together, because unordered containers rely on equal records
// having equal hashes.
TEST(ModelEquality, FieldByFieldInOrder) {
  const std::string hostText =
      R"({"id":"h","tags":["a","b"],"apps":[{"name":"x","tags":["t"]}],"online":true})";
  // The two hosts are parsed separately, so their equality rests on field values and not on shared
  // storage.
  Host a = Host::fromJson(Json::parse(hostText)).value();
  Host b = Host::fromJson(Json::parse(hostText)).value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  // std::hash must agree with hashCode, or containers would place records by a different rule than
  // callers see.
  EXPECT_EQ(std::hash<Host>{}(a), a.hashCode());

  // Same tags in another order: lists compare by position, not as sets.
  Host reordered = a.copyWith({.tags = std::vector<std::string>{"b", "a"}});
  EXPECT_NE(a, reordered);
  // Differing hashes are not a general promise, since any two values may collide. The check pins
  // that order enters the hash for these inputs.
  EXPECT_NE(a.hashCode(), reordered.hashCode());

  // Absent differs from false, empty text and an empty list.
  EXPECT_NE(Host{}, Host{.online = false});
  // An optional holding empty text is still engaged, so it differs from one that holds nothing.
  EXPECT_NE(Host{}, Host{.name = ""});
  EXPECT_NE(Host{}, Host{.tags = std::vector<std::string>{}});
  // Absence has to enter the hash as well; otherwise hosts with an absent and a false flag would
  // share a bucket.
  EXPECT_NE(Host{}.hashCode(), Host{.online = false}.hashCode());

  // A nested app that differs makes the hosts differ.
  Host otherApp = a;
  // The copy owns its own app list, so this edit leaves `a` as it was and the comparison below is
  // meaningful.
  otherApp.apps->front().name = "y";
  EXPECT_NE(a, otherApp);

  // `a` and `b` are equal and collapse into one entry, `reordered` stays apart, hence a size of 2.
  std::unordered_set<Host> set{a, b, reordered};
  EXPECT_EQ(set.size(), 2u);

  // Same field values in records of different types hash apart.
  EXPECT_NE(Workspace{.name = "x"}.hashCode(), App{.name = "x"}.hashCode());
}

// An absent argument means "keep", so each part compares what was given and also checks that
// neighbouring fields survived.
TEST(ModelCopyWith, ReplacesOnlyGivenArguments) {
  Host read = Host::fromJson(Json::parse(
                                 R"({"id":"h","name":"pc","online":true,"occupied":false,)"
                                 R"("apps":[{"name":"x"}],"token":"tk","isHostOwner":true})"))
                  .value();
  // With no arguments the copy must equal its source, including fields such as token and occupied
  // that the arguments cannot name.
  EXPECT_EQ(read.copyWith(), read);

  Host active = read.copyWith({.active = true});
  EXPECT_EQ(active.active, true);
  // Comparing against a hand-edited copy covers every field at once, so a field lost by copyWith
  // would show up here.
  Host expected = read;
  expected.active = true;
  EXPECT_EQ(active, expected);

  // The rights are merged one by one. isHostOwner is not among those given, so the value true that
  // was read has to remain.
  Host edited = read.copyWith({.name = "new",
                               .multiSession = true,
                               .rights = {.canConnect = false,
                                          .canConnectUnattended = true,
                                          .canEdit = true,
                                          .canEditAccess = false,
                                          .canDeploy = true,
                                          .canDelete = false}});
  EXPECT_EQ(edited.name, "new");
  EXPECT_EQ(edited.multiSession, true);
  // False is a given value, not an absent one, and must be stored.
  EXPECT_EQ(edited.canConnect, false);
  EXPECT_EQ(edited.canDelete, false);
  EXPECT_EQ(edited.id, read.id);
  EXPECT_EQ(edited.apps, read.apps);
  EXPECT_EQ(edited.token, read.token);
  EXPECT_EQ(edited.isHostOwner, read.isHostOwner);
  EXPECT_EQ(edited.online, read.online);

  // withRights sets the inherited rights after the member's own fields are built. Starting from
  // canEdit = false lets the copy below show a real change.
  Member m = withRights(Member{.id = "m", .name = "n", .isOwner = true, .isPending = false,
                               .invitationGuid = "g"},
                        {.isHostOwner = true, .canEdit = false});
  // Only canEdit is given: it turns from false to true, while isHostOwner keeps its true.
  Member rights = m.copyWith({.email = "e", .roles = std::vector{MemberRole::membermanager},
                              .rights = {.canEdit = true}});
  EXPECT_EQ(rights.email, "e");
  EXPECT_EQ(rights.roles, std::vector{MemberRole::membermanager});
  EXPECT_EQ(rights.canEdit, true);
  EXPECT_EQ(rights.id, "m");
  EXPECT_EQ(rights.isOwner, true);
  EXPECT_EQ(rights.invitationGuid, "g");
  // This would fail if the given rights replaced the whole group instead of being merged into it.
  EXPECT_EQ(rights.isHostOwner, true);
  EXPECT_EQ(m.copyWith(), m);

  Workspace w{.id = "w", .name = "n", .idToken = "old"};
  EXPECT_EQ(w.copyWith({.idToken = "new"}).idToken, "new");
  EXPECT_EQ(w.copyWith().idToken, "old");  // cannot make a field absent
  // Writing the copy shows that id and name came along and that the fields absent before are still
  // absent.
  EXPECT_EQ(w.copyWith({.idToken = "new"}).toJson().dump(),
            R"({"id":"w","name":"n","idToken":"new"})");

  // The name is the only thing an invitation copy can change, so the roles and id are checked for
  // being carried over.
  Invitation inv{.id = "i", .name = "a", .roles = std::vector{MemberRole::contributor}};
  Invitation renamed = inv.copyWith({.name = "b"});
  EXPECT_EQ(renamed.name, "b");
  EXPECT_EQ(renamed.roles, inv.roles);
  EXPECT_EQ(renamed.id, "i");
}

}  // namespace
}  // namespace velmora::api
