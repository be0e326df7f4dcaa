/*
 * Drives the REST client against an in-process fake backend and compares both the request the
 * backend received and the reply the caller got. The usual path is a `Start` function that issues
 * one call, `Into`, which flattens the typed result into an `Outcome`, and `RunCall`, which waits
 * for it. A table covers the endpoints one by one on freshly seeded backends; further tests script
 * replies or swap interceptors and executors to probe decoding, refusal, delivery, lifetime and
 * logging. Seeding has to come before the calls, because the expected ids and counts are those of
 * `Seed`.
 */
#include "common_code/src/api/service/openapi.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <deque>
#include <set>
#include <sstream>

#include "common_code/src/api/service/api_test_util.h"
#include "common_code/src/api/service/json_converter.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::api {
namespace {

using velmora::test::FakeBackend;
using velmora::test::ScriptedReply;

// One value serves both sides: the backend is created with it and the interceptor sends it. The
// logging test also searches the captured log for it, so it should stay a string that would not
// turn up there by chance.
constexpr char kToken[] = "access-token-for-tests";

// Adds a fixed bearer token, as the authorization interceptor does.
class StaticTokenInterceptor : public RequestInterceptor {
 public:
  // Changes only its own copy of the request and hands `done` on unwrapped, so this interceptor
  // takes no part in the reply's way out.
  void Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) override {
    request.headers.Set("Authorization", std::string("Bearer ") + kToken);
    proceed(std::move(request), std::move(done));
  }
};

// What a call came back with, whatever its reply type.
struct Outcome {
  // True whenever a reply arrived and could be read, whatever its status: a 404 gives ok == true
  // with status 404.
  bool ok = false;
  // Filled only when `ok` is false; `status` and the body fields then keep their defaults.
  ApiError error;
  int status = 0;
  bool has_body = false;
  // Starts true so that a row without a check, or a reply without a decoded body, does not fail
  // here. An absent body has to be caught through `has_body`.
  bool body_check = true;
  std::optional<std::string> error_body;
};

// Adapts a callback for any reply type to one that takes an `Outcome`, so that calls with
// different reply types fit in one table. `check` looks at the decoded value while its type is
// still known, since only the verdict is kept.
template <class T>
ApiCallback<T> Into(std::function<void(Outcome)> done,
                    std::function<bool(const T&)> check = nullptr) {
  // `done` and `check` are captured by value because the reply may arrive after the function that
  // issued the call has returned.
  return [done, check](ApiResult<Response<T>> result) {
    Outcome out;
    out.ok = result.ok();
    if (!result.ok()) {
      out.error = result.error();
    } else {
      const Response<T>& r = result.value();
      out.status = r.statusCode;
      out.has_body = r.body.has_value();
      out.error_body = r.error;
      // The check runs only on a decoded body; for an empty or error reply `body_check` stays
      // true.
      if (check && r.body) out.body_check = check(*r.body);
    }
    done(std::move(out));
  };
}

using Start = std::function<void(Openapi&, std::function<void(Outcome)>)>;

// Makes an asynchronous call blocking: `Await` supplies the `done` that `start` passes on. If
// nothing comes back, a non-fatal failure is recorded and a default Outcome with ok == false is
// returned, so a caller that asserts on `ok` stops there too.
Outcome RunCall(Openapi& api, const Start& start) {
  auto outcome = testing::Await<Outcome>([&](auto done) { start(api, std::move(done)); });
  EXPECT_TRUE(outcome) << "call did not complete";
  return outcome.value_or(Outcome{});
}

// A workspace with two computers, two apps (one on the first computer), two
// members (the first with access to the first computer), an invitation and
// three past sessions on the first computer.
void Seed(FakeBackend& backend) {
  // The ids are fixed literals because the endpoint table repeats them in its expected paths and
  // bodies. Changing one here means changing those rows as well.
  backend.AddWorkspace({{"id", "ws-A"}, {"name", "Alpha"}});
  backend.AddHost("ws-A", {{"id", "h1"}, {"name", "Desk"}});
  backend.AddHost("ws-A", {{"id", "h2"}, {"name", "Laptop"}});
  backend.AddApp("ws-A", {{"id", "a1"}, {"name", "Game"}});
  backend.AddApp("ws-A", {{"id", "a2"}, {"name", "Paint"}});
  // Only h1 carries a1. The expected counts of one app on h1, one host for a1 and hostCount == 1
  // all come from this line.
  backend.AttachApp("ws-A", "h1", "a1");
  backend.AddMember("ws-A", {{"id", "m1"}, {"name", "Ann"}, {"email", "ann@example.test"}});
  backend.AddMember("ws-A", {{"id", "m2"}, {"name", "Bo"}, {"email", "bo@example.test"}});
  // Only m1 has access, and only to h1, so h1 lists one of the two members and m1 lists one of the
  // two hosts.
  backend.GrantAccess("ws-A", "h1", "m1", {{"canConnect", true}});
  backend.AddInvitation("ws-A", {{"id", "i1"}, {"name", "Team"}});
  // Three sessions are enough to show both an unpaged list of 3 and a page of one that still has a
  // next cursor.
  for (int i = 0; i < 3; ++i) backend.AddSession("ws-A", "h1", {{"appId", "a1"}});
}

class OpenapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to call a
    // backend that did not start.
    ASSERT_TRUE(backend_.running());
    Seed(backend_);
  }
  // A list passed in replaces the default instead of adding to it; a test that still needs
  // authorization must list the token interceptor itself.
  std::shared_ptr<Openapi> Create(Openapi::Interceptors interceptors = {
                                      std::make_shared<StaticTokenInterceptor>()}) {
    return Openapi::create(backend_.base_url(), std::move(interceptors));
  }

  // A member of the fixture, so each test gets its own backend, with its own scripts and request
  // count.
  FakeBackend backend_{FakeBackend::Options{.access_token = kToken}};
};

// One call and everything expected of it: the request as the backend saw it, then the status and
// whether a body was decoded.
struct EndpointCase {
  const char* name;
  Start start;
  const char* method;
  const char* path;
  // Compared with the raw query text; the empty string means that no query was sent.
  const char* query;
  const char* body;  // expected JSON text; nullptr: no body at all
  int status;
  // Kept apart from `status` because a 200 does not imply a body: three of the delete rows expect
  // 200 with nothing decoded.
  bool decoded_body;
};

// Builds the table of calls. Each row works on untouched seed data, so rows do not depend on one
// another and may be reordered. Expected bodies are compared as text, which makes the order of the
// JSON fields part of the expectation.
std::vector<EndpointCase> EndpointCases() {
  // The two rows that use this list capture it by value, because they are run after this function
  // has returned.
  const std::vector<MemberRole> contributor = {MemberRole::contributor};
  return {
      {"workspacesGet",
       [](Openapi& api, auto done) {
         api.workspacesGet(Into<WorkspaceListResponse>(done, [](const auto& r) {
           return r.workspaces.size() == 1 && r.workspaces[0].name == "Alpha";
         }));
       },
       "GET", "/workspaces", "", nullptr, 200, true},
      {"workspacesPost",
       [](Openapi& api, auto done) {
         // Only the fields that were set are expected in the JSON text: there is no `id` in the
         // request, and the check then requires the reply to carry one.
         api.workspacesPost(
             Workspace{.name = "Beta", .iconUrl = "https://i.test/b.png", .idToken = "id-tok"},
             Into<WorkspaceResponse>(done, [](const auto& r) {
               return r.workspace && r.workspace->name == "Beta" && r.workspace->id;
             }));
       },
       "POST", "/workspaces", "",
       R"({"name":"Beta","iconUrl":"https://i.test/b.png","idToken":"id-tok"})", 200, true},
      {"workspacesWorkspaceIdPut",
       [](Openapi& api, auto done) {
         // The reply is a 204, so even the untyped operation, which would take any JSON value,
         // ends with no body.
         api.workspacesWorkspaceIdPut("ws-A", WorkspaceUpdateRequest{.name = "Alpha 2"},
                                      Into<Untyped>(done));
       },
       "PUT", "/workspaces/ws-A", "", R"({"name":"Alpha 2"})", 204, false},
      {"workspacesWorkspaceIdDelete",
       [](Openapi& api, auto done) { api.workspacesWorkspaceIdDelete("ws-A", Into<Untyped>(done)); },
       "DELETE", "/workspaces/ws-A", "", nullptr, 200, false},
      {"suggestionsPost",
       [](Openapi& api, auto done) {
         // The row sets only the text, yet the expected body also holds `clientOs`, so that value
         // is filled in before the body is written.
         api.suggestionsPost(Suggestion{.suggestion = "More games"}, Into<StatusResponse>(done));
       },
       "POST", "/suggestions", "", R"({"suggestion":"More games","clientOs":"macOS"})", 200, true},
      {"workspacesWorkspaceIdHostsGet",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsGet(
             "ws-A", Into<HostListWithPermissionsResponse>(done, [](const auto& r) {
               // hosts[0] is h1, the first one seeded, with a1 attached. `apps` is dereferenced
               // unchecked, so the backend has to send that field for h1.
               return r.permissions && r.hosts.size() == 2 && r.hosts[0].apps->size() == 1;
             }));
       },
       "GET", "/workspaces/ws-A/hosts", "", nullptr, 200, true},
      {"workspacesWorkspaceIdHostsPost",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsPost(
             "ws-A", Host{.name = "Tower", .active = true},
             Into<HostResponse>(done, [](const auto& r) { return r.host && r.host->id; }));
       },
       "POST", "/workspaces/ws-A/hosts", "", R"({"name":"Tower","active":true})", 200, true},
      {"workspacesWorkspaceIdHostsHostIdPut",
       [](Openapi& api, auto done) {
         // `multiSession` set to false must be written as an explicit false. A field that was set
         // to false is thus told apart from one left unset, which is omitted.
         api.workspacesWorkspaceIdHostsHostIdPut(
             "ws-A", "h1",
             HostUpdateRequest{.name = "Desk 2", .multiSession = false, .tags = {{"x"}}},
             Into<HostResponse>(done));
       },
       "PUT", "/workspaces/ws-A/hosts/h1", "", R"({"name":"Desk 2","multiSession":false,"tags":["x"]})",
       204, false},
      {"workspacesWorkspaceIdHostsHostIdDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsHostIdDelete("ws-A", "h2", Into<Untyped>(done));
       },
       "DELETE", "/workspaces/ws-A/hosts/h2", "", nullptr, 204, false},
      {"workspacesWorkspaceIdHostsHostIdTokenPost",
       [](Openapi& api, auto done) {
         // A POST without a body: the nullptr in this row makes the test require empty content and
         // no Content-Type header. The reply is decoded straight into a Host, with no envelope
         // around it.
         api.workspacesWorkspaceIdHostsHostIdTokenPost(
             "ws-A", "h1", Into<Host>(done, [](const Host& h) { return h.token && h.id == "h1"; }));
       },
       "POST", "/workspaces/ws-A/hosts/h1/token", "", nullptr, 200, true},
      {"workspacesWorkspaceIdHostsHostIdAppsGet",
       [](Openapi& api, auto done) {
         // The workspace has two apps and h1 has one, so a count of 1 tells the host's own list
         // from the workspace's.
         api.workspacesWorkspaceIdHostsHostIdAppsGet(
             "ws-A", "h1",
             Into<AppListResponse>(done, [](const auto& r) { return r.apps.size() == 1; }));
       },
       "GET", "/workspaces/ws-A/hosts/h1/apps", "", nullptr, 200, true},
      {"workspacesWorkspaceIdHostsHostIdAppsPost",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsHostIdAppsPost(
             "ws-A", "h1", App{.name = "Editor", .cmd = "/usr/bin/ed"},
             Into<AppResponse>(done, [](const auto& r) { return r.app && r.app->name == "Editor"; }));
       },
       "POST", "/workspaces/ws-A/hosts/h1/apps", "", R"({"name":"Editor","cmd":"/usr/bin/ed"})",
       200, true},
      {"workspacesWorkspaceIdHostsHostIdAppsAppIdDelete",
       [](Openapi& api, auto done) {
         // AppResponse is the declared reply type, but a 204 leaves `body` empty and is still a
         // successful outcome.
         api.workspacesWorkspaceIdHostsHostIdAppsAppIdDelete("ws-A", "h1", "a1",
                                                             Into<AppResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/hosts/h1/apps/a1", "", nullptr, 204, false},
      {"workspacesWorkspaceIdHostsHostIdMembersGet",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsHostIdMembersGet(
             "ws-A", "h1", Into<MemberListResponse>(done, [](const auto& r) {
               return r.members.size() == 1 && r.members[0].canConnect == true;
             }));
       },
       "GET", "/workspaces/ws-A/hosts/h1/members", "", nullptr, 200, true},
      {"workspacesWorkspaceIdHostsHostIdMembersMemberIdPut",
       [](Openapi& api, auto done) {
         // Member writes `roles` as [] even when it was not set, while an unset email and the
         // rights not granted are left out of the text.
         api.workspacesWorkspaceIdHostsHostIdMembersMemberIdPut(
             "ws-A", "h1", "m2", withRights(Member{.id = "m2", .name = "Bo"}, {.canConnect = true}),
             Into<MemberResponse>(done));
       },
       "PUT", "/workspaces/ws-A/hosts/h1/members/m2", "",
       R"({"id":"m2","name":"Bo","roles":[],"canConnect":true})", 204, false},
      {"workspacesWorkspaceIdHostsHostIdMembersMemberIdDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdHostsHostIdMembersMemberIdDelete("ws-A", "h1", "m1",
                                                                   Into<MemberResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/hosts/h1/members/m1", "", nullptr, 204, false},
      {"workspacesWorkspaceIdHostsHostIdMembersBulkPut",
       [](Openapi& api, auto done) {
         // The list becomes one repeated query key in the given order: {"m1", "m2"} gives
         // memberIds=m1&memberIds=m2. The word `bulk` takes the place of the member id in the
         // path, and the single body is sent once for both members.
         api.workspacesWorkspaceIdHostsHostIdMembersBulkPut(
             "ws-A", "h1", {"m1", "m2"}, withRights(Member{.id = "m1", .name = "Ann"}, {.canEdit = true}),
             Into<MemberResponse>(done));
       },
       "PUT", "/workspaces/ws-A/hosts/h1/members/bulk", "memberIds=m1&memberIds=m2",
       R"({"id":"m1","name":"Ann","roles":[],"canEdit":true})", 204, false},
      {"workspacesWorkspaceIdHostsHostIdMembersBulkDelete",
       [](Openapi& api, auto done) {
         // The ids travel in the query here too, so the DELETE has no body.
         api.workspacesWorkspaceIdHostsHostIdMembersBulkDelete("ws-A", "h1", {"m1", "m2"},
                                                               Into<MemberResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/hosts/h1/members/bulk", "memberIds=m1&memberIds=m2", nullptr,
       204, false},
      {"workspacesWorkspaceIdHostsHostIdSessionsGet (first page)",
       [](Openapi& api, auto done) {
         // With both options absent the query must be empty, not `cursor=&limit=`. All three
         // sessions fit on the page, so there is no next cursor.
         api.workspacesWorkspaceIdHostsHostIdSessionsGet(
             "ws-A", "h1", std::nullopt, std::nullopt,
             Into<SessionListResponse>(done, [](const auto& r) {
               return r.sessions.size() == 3 && !r.nextCursor;
             }));
       },
       "GET", "/workspaces/ws-A/hosts/h1/sessions", "", nullptr, 200, true},
      {"workspacesWorkspaceIdHostsHostIdSessionsGet (cursor, limit)",
       [](Openapi& api, auto done) {
         // Cursor "1" with limit 1 returns one of the three seeded sessions. Another is still to
         // come after it, so the reply names "2" as the next cursor.
         api.workspacesWorkspaceIdHostsHostIdSessionsGet(
             "ws-A", "h1", "1", 1, Into<SessionListResponse>(done, [](const auto& r) {
               return r.sessions.size() == 1 && r.nextCursor == "2";
             }));
       },
       "GET", "/workspaces/ws-A/hosts/h1/sessions", "cursor=1&limit=1", nullptr, 200, true},
      {"workspacesWorkspaceIdAppsGet",
       [](Openapi& api, auto done) {
         // apps[0] is a1, which is attached to h1 alone, hence a host count of 1.
         api.workspacesWorkspaceIdAppsGet(
             "ws-A", Into<AppListWithPermissionsResponse>(done, [](const auto& r) {
               return r.permissions && r.apps.size() == 2 && r.apps[0].hostCount == 1;
             }));
       },
       "GET", "/workspaces/ws-A/apps", "", nullptr, 200, true},
      {"workspacesWorkspaceIdAppsAppIdPut",
       [](Openapi& api, auto done) {
         // Unlike the workspace and host updates, this request writes all its fields: setting only
         // the name still sends an empty cmd, an empty iconUrl and an empty tag list.
         api.workspacesWorkspaceIdAppsAppIdPut("ws-A", "a1", AppUpdateRequest{.name = "Game 2"},
                                               Into<AppResponse>(done));
       },
       "PUT", "/workspaces/ws-A/apps/a1", "", R"({"name":"Game 2","cmd":"","iconUrl":"","tags":[]})",
       204, false},
      {"workspacesWorkspaceIdAppsAppIdDelete",
       [](Openapi& api, auto done) {
         // This delete answers 200 where the host delete answers 204; both leave `body` empty.
         api.workspacesWorkspaceIdAppsAppIdDelete("ws-A", "a2", Into<Untyped>(done));
       },
       "DELETE", "/workspaces/ws-A/apps/a2", "", nullptr, 200, false},
      {"workspacesWorkspaceIdAppsAppIdHostsGet",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdAppsAppIdHostsGet(
             "ws-A", "a1",
             Into<HostListResponse>(done, [](const auto& r) { return r.hosts.size() == 1; }));
       },
       "GET", "/workspaces/ws-A/apps/a1/hosts", "", nullptr, 200, true},
      {"workspacesWorkspaceIdAppsAppIdHostsPost",
       [](Openapi& api, auto done) {
         // Names a host that already exists by sending its id alone. h2 is used because Seed has
         // already attached a1 to h1.
         api.workspacesWorkspaceIdAppsAppIdHostsPost(
             "ws-A", "a1", Host{.id = "h2"},
             Into<HostResponse>(done, [](const auto& r) { return r.host && r.host->id == "h2"; }));
       },
       "POST", "/workspaces/ws-A/apps/a1/hosts", "", R"({"id":"h2"})", 200, true},
      {"workspacesWorkspaceIdAppsAppIdHostsHostIdDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdAppsAppIdHostsHostIdDelete("ws-A", "a1", "h1",
                                                             Into<HostListResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/apps/a1/hosts/h1", "", nullptr, 204, false},
      {"workspacesWorkspaceIdMembersGet",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdMembersGet(
             "ws-A", Into<MemberListWithPermissionsResponse>(done, [](const auto& r) {
               return r.permissions && r.members.size() == 2;
             }));
       },
       "GET", "/workspaces/ws-A/members", "", nullptr, 200, true},
      {"workspacesWorkspaceIdMembersPost",
       [contributor](Openapi& api, auto done) {
         // The id and name are set to empty strings and are therefore written as such, not
         // dropped. The check expects the new member to come back as pending.
         api.workspacesWorkspaceIdMembersPost(
             "ws-A", Member{.id = "", .name = "", .email = "new@example.test", .roles = contributor},
             Into<MemberResponse>(done,
                                  [](const auto& r) { return r.member && r.member->isPending; }));
       },
       "POST", "/workspaces/ws-A/members", "",
       R"({"id":"","name":"","email":"new@example.test","roles":["Contributor"]})", 200, true},
      {"workspacesWorkspaceIdMembersMemberIdPut",
       [](Openapi& api, auto done) {
         // The enumerator is written in the backend's spelling, so `membermanager` must appear as
         // "MemberManager" in the body.
         api.workspacesWorkspaceIdMembersMemberIdPut(
             "ws-A", "m2", Member{.id = "m2", .name = "Bo", .roles = {{MemberRole::membermanager}}},
             Into<MemberResponse>(done));
       },
       "PUT", "/workspaces/ws-A/members/m2", "", R"({"id":"m2","name":"Bo","roles":["MemberManager"]})",
       204, false},
      {"workspacesWorkspaceIdMembersMemberIdDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdMembersMemberIdDelete("ws-A", "m2", Into<MemberListResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/members/m2", "", nullptr, 204, false},
      {"workspacesWorkspaceIdMembersMemberIdHostsGet",
       [](Openapi& api, auto done) {
         // The right is read from the host entry here, as m1 sees it; it is the canConnect granted
         // in Seed.
         api.workspacesWorkspaceIdMembersMemberIdHostsGet(
             "ws-A", "m1", Into<HostListResponse>(done, [](const auto& r) {
               return r.hosts.size() == 1 && r.hosts[0].canConnect == true;
             }));
       },
       "GET", "/workspaces/ws-A/members/m1/hosts", "", nullptr, 200, true},
      {"workspacesWorkspaceIdMembersMemberIdHostsPost",
       [](Openapi& api, auto done) {
         // m2 has no access to h1 in the seed data, so this row creates a grant and expects the
         // reply to show it.
         api.workspacesWorkspaceIdMembersMemberIdHostsPost(
             "ws-A", "m2", withRights(Host{.id = "h1"}, {.canConnect = true}),
             Into<HostResponse>(done,
                                [](const auto& r) { return r.host && r.host->canConnect == true; }));
       },
       "POST", "/workspaces/ws-A/members/m2/hosts", "", R"({"id":"h1","canConnect":true})", 200,
       true},
      {"workspacesWorkspaceIdMembersMemberIdHostsHostIdPut",
       [](Openapi& api, auto done) {
         // The host id goes out twice, in the path and in the body, and the two name the same
         // host.
         api.workspacesWorkspaceIdMembersMemberIdHostsHostIdPut(
             "ws-A", "m1", "h1", withRights(Host{.id = "h1"}, {.canEdit = true}), Into<HostResponse>(done));
       },
       "PUT", "/workspaces/ws-A/members/m1/hosts/h1", "", R"({"id":"h1","canEdit":true})", 204,
       false},
      {"workspacesWorkspaceIdMembersMemberIdHostsHostIdDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdMembersMemberIdHostsHostIdDelete("ws-A", "m1", "h1",
                                                                   Into<HostResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/members/m1/hosts/h1", "", nullptr, 204, false},
      {"workspacesWorkspaceIdMembersMemberIdHostsBulkPut",
       [](Openapi& api, auto done) {
         // The query selects both hosts, while the body carries the rights and only the first
         // host's id.
         api.workspacesWorkspaceIdMembersMemberIdHostsBulkPut(
             "ws-A", "m1", {"h1", "h2"}, withRights(Host{.id = "h1"}, {.canConnect = true}),
             Into<HostResponse>(done));
       },
       "PUT", "/workspaces/ws-A/members/m1/hosts/bulk", "hostIds=h1&hostIds=h2",
       R"({"id":"h1","canConnect":true})", 204, false},
      {"workspacesWorkspaceIdMembersMemberIdHostsBulkDelete",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdMembersMemberIdHostsBulkDelete("ws-A", "m1", {"h1", "h2"},
                                                                 Into<HostResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/members/m1/hosts/bulk", "hostIds=h1&hostIds=h2", nullptr, 204,
       false},
      {"workspacesWorkspaceIdInvitationsGet",
       [](Openapi& api, auto done) {
         api.workspacesWorkspaceIdInvitationsGet(
             "ws-A",
             Into<InvitationListResponse>(done, [](const auto& r) { return r.invitations.size() == 1; }));
       },
       "GET", "/workspaces/ws-A/invitations", "", nullptr, 200, true},
      {"workspacesWorkspaceIdInvitationsPost",
       [contributor](Openapi& api, auto done) {
         api.workspacesWorkspaceIdInvitationsPost(
             "ws-A", Invitation{.name = "Crew", .roles = contributor},
             Into<InvitationResponse>(
                 done, [](const auto& r) { return r.invitation && r.invitation->id; }));
       },
       "POST", "/workspaces/ws-A/invitations", "", R"({"name":"Crew","roles":["Contributor"]})",
       200, true},
      {"workspacesWorkspaceIdInvitationsInvitationIdDelete",
       [](Openapi& api, auto done) {
         // Answers 200 with an empty body, so nothing is decoded although the declared reply type
         // is a list.
         api.workspacesWorkspaceIdInvitationsInvitationIdDelete("ws-A", "i1",
                                                                Into<InvitationListResponse>(done));
       },
       "DELETE", "/workspaces/ws-A/invitations/i1", "", nullptr, 200, false},
      {"workspacesWorkspaceIdSessionsPost",
       [](Openapi& api, auto done) {
         // The check insists on both the id and the token of the new session, two values the
         // request does not supply.
         api.workspacesWorkspaceIdSessionsPost(
             "ws-A", Session{.appId = "a1", .hostId = "h1", .clientOs = OperatingSystem::macos},
             Into<SessionResponse>(done, [](const auto& r) {
               return r.session && r.session->id && r.session->token;
             }));
       },
       "POST", "/workspaces/ws-A/sessions", "", R"({"appId":"a1","hostId":"h1","clientOs":"macOS"})",
       200, true},
  };
}

// Checks first that the table is complete, then runs each row and compares the request with what
// the backend recorded.
TEST(OpenapiEndpointsTest, EveryEndpointReachesTheBackendAndItsReplyIsDecoded) {
  const auto cases = EndpointCases();
  std::set<std::string> operations;
  // Cuts the note after the first space, so the two session-list rows count as one operation. A
  // name without a space is kept whole, since find then returns npos.
  for (const auto& c : cases) operations.insert(std::string(c.name).substr(0, std::string(c.name).find(' ')));
  // The 40 rows name 39 distinct operations. Adding an operation to the client means adding a row
  // and raising this number.
  EXPECT_EQ(operations.size(), 39u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend per row, because many rows change or delete seeded data (one removes the whole
    // workspace) and because the request count below must start at zero.
    FakeBackend backend({.access_token = kToken});
    ASSERT_TRUE(backend.running());
    Seed(backend);
    auto api = Openapi::create(backend.base_url(), {std::make_shared<StaticTokenInterceptor>()});

    const Outcome outcome = RunCall(*api, c.start);
    // An ASSERT leaves the whole test function, so a row that fails here also ends the run for the
    // rows after it.
    ASSERT_TRUE(outcome.ok) << outcome.error.message;
    EXPECT_EQ(outcome.status, c.status) << outcome.error_body.value_or("");
    EXPECT_EQ(outcome.has_body, c.decoded_body);
    EXPECT_TRUE(outcome.body_check);

    // Exactly one request per call: a repeated or extra one would fail here. It also guarantees
    // that last_request() holds a value for the dereference below.
    ASSERT_EQ(backend.request_count(), 1u);
    const auto request = *backend.last_request();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
    if (c.body) {
      EXPECT_EQ(request.body, c.body);
      EXPECT_EQ(request.Header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.body, "");
      // The message is evaluated only when the expectation fails, that is when the header exists,
      // so dereferencing it there is sound.
      EXPECT_FALSE(request.Header("Content-Type")) << *request.Header("Content-Type");
    }
  }
}

// Scripts a reply for each row and checks which of three ways it takes: a decoded body, a reply
// kept as error text, or a decode failure. A 404 or 500 still counts as a completed call, while a
// 200 whose body does not fit the reply type does not.
TEST_F(OpenapiTest, RepliesAreDecodedByStatusAndType) {
  auto api = Create();
  const Start workspace_list = [](Openapi& api, auto done) {
    api.workspacesGet(Into<WorkspaceListResponse>(done));
  };
  const Start host_put = [](Openapi& api, auto done) {
    api.workspacesWorkspaceIdHostsHostIdPut("ws-A", "h1", HostUpdateRequest{.name = "n"},
                                            Into<HostResponse>(done));
  };
  // Holds the untyped JSON itself, which an Outcome has no room for.
  Json untyped_body;
  const Start workspace_delete = [&untyped_body](Openapi& api, auto done) {
    api.workspacesWorkspaceIdDelete("ws-A", [done, &untyped_body](ApiResult<Response<Untyped>> r) {
      // The body is copied out before `r` is moved on in the next statement, and before `done`
      // runs, so the value is in place when RunCall returns.
      untyped_body = r.ok() && r.value().body ? *r.value().body : Json();
      Into<Untyped>(done)(std::move(r));
    });
  };

  struct Case {
    const char* what;
    Start start;
    const char* route;  // "METHOD path" to script
    int status;
    const char* body;
    bool ok;
    bool has_body;
    bool error_body;
    // Nulls are treated differently by position: a null field of an object is kept, a null array
    // element is dropped at every depth. So [1,null,[null,{"k":null}],null] comes out as
    // [1,[{"k":null}]]. In a typed list a null element is a decode failure instead.
    const char* untyped_json = nullptr;  // the untyped body as it came out
  } cases[] = {
      {"204 with no body", host_put, "PUT /workspaces/ws-A/hosts/h1", 204, "", true, false, false},
      {"200 with an empty body", workspace_list, "GET /workspaces", 200, "", true, false, false},
      {"404 with a JSON body", workspace_list, "GET /workspaces", 404,
       R"({"errorMessage":"missing"})", true, false, true},
      {"500 with a text body", workspace_list, "GET /workspaces", 500, "oops", true, false, true},
      {"200 with a text body", workspace_list, "GET /workspaces", 200, "<html>", false, false, false},
      {"200 with an array", workspace_list, "GET /workspaces", 200, "[{}]", false, false, false},
      {"200 with a number", workspace_list, "GET /workspaces", 200, "42", false, false, false},
      {"200 with a wrong field type", workspace_list, "GET /workspaces", 200,
       R"({"workspaces":[{"name":5}]})", false, false, false},
      {"200 with a null element", workspace_list, "GET /workspaces", 200,
       R"({"workspaces":[null]})", false, false, false},
      {"untyped 200 with an object", workspace_delete, "DELETE /workspaces/ws-A", 200,
       R"({"done":true,"n":null})", true, true, false, R"({"done":true,"n":null})"},
      {"untyped 200 with an array", workspace_delete, "DELETE /workspaces/ws-A", 200,
       R"([1,null,[null,{"k":null}],null])", true, true, false, R"([1,[{"k":null}]])"},
      {"untyped 200 with text", workspace_delete, "DELETE /workspaces/ws-A", 200, "deleted", true,
       true, false, R"("deleted")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string route = c.route;
    // Splits the route at its space: "GET /workspaces" has it at index 3, which gives the method
    // "GET" and a path starting at index 4.
    const auto space = route.find(' ');
    // Many rows script the same route, so the earlier script is removed before the new one is
    // added.
    backend_.ClearScripts();
    backend_.Script(route.substr(0, space), route.substr(space + 1),
                    {.status = c.status, .body = c.body});
    // Reset so that a value left by an earlier row cannot pass for this row's result.
    untyped_body = Json();
    const Outcome outcome = RunCall(*api, c.start);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.error.message;
    // The failing rows must all fail in decoding, not in transport. They have no status or body to
    // compare, so the rest is skipped.
    if (!outcome.ok) {
      EXPECT_EQ(outcome.error.kind, ApiError::Kind::kDecode);
      continue;
    }
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.has_body, c.has_body);
    EXPECT_EQ(outcome.error_body.has_value(), c.error_body);
    if (c.error_body) {
      EXPECT_EQ(*outcome.error_body, c.body);
    }
    if (c.untyped_json) {
      EXPECT_EQ(untyped_body.dump(), c.untyped_json);
    }
  }
  // Depends on the text reply being the last row of the table; a row added after it would change
  // what is left here.
  EXPECT_EQ(untyped_body, Json("deleted"));  // the last case: raw text kept
}

// Each row breaks a different precondition of a request, and the error kind must tell an address
// or id that cannot be used from a body that cannot be written.
TEST_F(OpenapiTest, RequestsThatCannotBeFormedAreNotSent) {
  struct Case {
    const char* what;
    std::string base;
    Start start;
    ApiError::Kind kind;
  } cases[] = {
      {"empty id", backend_.base_url(),
       [](Openapi& api, auto done) { api.workspacesWorkspaceIdHostsGet("", Into<HostListWithPermissionsResponse>(done)); },
       ApiError::Kind::kInvalidRequest},
      {"unknown role in the body", backend_.base_url(),
       [](Openapi& api, auto done) {
         // This enumerator has no spelling the backend would know, so writing the body must fail
         // instead of sending a made-up role.
         api.workspacesWorkspaceIdMembersPost(
             "ws-A", Member{.roles = {{MemberRole::swaggerGeneratedUnknown}}},
             Into<MemberResponse>(done));
       },
       ApiError::Kind::kEncode},
      {"invalid UTF-8 in the body", backend_.base_url(),
       [](Openapi& api, auto done) {
         // Neither byte can occur in UTF-8, which JSON text requires, so the name cannot be
         // written.
         api.workspacesPost(Workspace{.name = "\xFF\xFE"}, Into<WorkspaceResponse>(done));
       },
       ApiError::Kind::kEncode},
      {"plain http to another machine", "http://backend.invalid",
       [](Openapi& api, auto done) { api.workspacesGet(Into<WorkspaceListResponse>(done)); },
       ApiError::Kind::kInvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto api = Openapi::create(c.base, {std::make_shared<StaticTokenInterceptor>()});
    const Outcome outcome = RunCall(*api, c.start);
    ASSERT_FALSE(outcome.ok);
    // The kind matters most for the plain http row: a name under .invalid does not resolve, so an
    // attempt to connect would fail as well, but with a transport error instead of
    // kInvalidRequest.
    EXPECT_EQ(outcome.error.kind, c.kind);
  }
  // Covers all the rows at once, since the fixture's backend is shared by them.
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(OpenapiTest, IdsAreSentAsSingleEncodedSegments) {
  auto api = Create();
  RunCall(*api, [](Openapi& api, auto done) {
    // The id holds the characters that would otherwise change the address: slashes and dots for
    // the path, `?` for a query and `#` for a fragment. The outcome is ignored because only the
    // recorded request is of interest.
    api.workspacesWorkspaceIdMembersMemberIdDelete("ws-A", "../../x?y#z",
                                                   Into<MemberListResponse>(done));
  });
  const auto request = backend_.last_request();
  ASSERT_TRUE(request);
  // Each `/` becomes %2F, `?` becomes %3F and `#` becomes %23, while the dots stay as they are.
  EXPECT_EQ(request->path, "/workspaces/ws-A/members/..%2F..%2Fx%3Fy%23z");
  // Once decoded, the id is still a single segment, the fourth, and equals what the caller passed.
  EXPECT_EQ(request->segments,
            (std::vector<std::string>{"workspaces", "ws-A", "members", "../../x?y#z"}));
  EXPECT_EQ(request->query, "");
}

TEST_F(OpenapiTest, BasePathIsJoinedWithOneSlash) {
  // The base ends in a slash and the operation's path begins with one; joined they must give
  // /api/v1/workspaces. No token is sent, which does not matter because only the recorded path is
  // compared.
  auto api = Openapi::create(backend_.base_url() + "/api/v1/", {});
  RunCall(*api, [](Openapi& api, auto done) { api.workspacesGet(Into<WorkspaceListResponse>(done)); });
  ASSERT_TRUE(backend_.last_request());
  EXPECT_EQ(backend_.last_request()->path, "/api/v1/workspaces");
}

// Records what it sees and optionally refuses or changes the request.
class RecordingInterceptor : public RequestInterceptor {
 public:
  // `log` is borrowed and written without a lock, so it must outlive the interceptor and be read
  // only after the call has completed.
  RecordingInterceptor(std::string name, std::vector<std::string>* log, bool refuse = false,
                       bool throws = false)
      : name_(std::move(name)), log_(log), refuse_(refuse), throws_(throws) {}

  void Intercept(HttpRequest request, Proceed proceed, ReplyCallback done) override {
    // Logged before the interceptor throws or refuses, so a failing one still leaves one entry
    // behind.
    log_->push_back(name_ + " in, saw X-Order=" + request.headers.Get("X-Order").value_or(""));
    if (throws_) throw std::runtime_error(name_ + " threw");
    if (refuse_) {
      // Completing `done` without calling `proceed` ends the chain: later interceptors and the
      // HTTP call are not reached.
      done(ApiError{ApiError::Kind::kInterceptor, "No access token"});
      return;
    }
    // Appends to the value found, so the header spells the order of the chain: empty, then "A",
    // then "AB".
    request.headers.Set("X-Order", request.headers.Get("X-Order").value_or("") + name_);
    // Wraps `done` to see the reply on its way out. `this` is captured as a plain pointer, so the
    // interceptor must still exist then; the client shares ownership of it.
    proceed(std::move(request), [this, done](ApiResult<HttpReply> reply) {
      // A failed call has no status, and -1 stands in for it in the log.
      log_->push_back(name_ + " out, status " + std::to_string(reply.ok() ? reply->status : -1));
      done(std::move(reply));
    });
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool refuse_;
  bool throws_;
};

TEST_F(OpenapiTest, InterceptorsRunInOrderBothWays) {
  std::vector<std::string> log;
  auto api = Create({std::make_shared<StaticTokenInterceptor>(),
                     std::make_shared<RecordingInterceptor>("A", &log),
                     std::make_shared<RecordingInterceptor>("B", &log)});
  const Outcome outcome = RunCall(*api, [](Openapi& api, auto done) {
    api.workspacesGet(Into<WorkspaceListResponse>(done));
  });
  EXPECT_TRUE(outcome.ok);
  // B was entered last and sees the reply first, so the way out mirrors the way in.
  EXPECT_EQ(log, (std::vector<std::string>{"A in, saw X-Order=", "B in, saw X-Order=A",
                                           "B out, status 200", "A out, status 200"}));
  EXPECT_EQ(backend_.last_request()->Header("X-Order"), "AB");
}

TEST_F(OpenapiTest, AFailingInterceptorSendsNothing) {
  std::vector<std::string> log;
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "refuses");
    // Exactly one of the two flags is true in each round: refusing in the first, throwing in the
    // second.
    auto api = Create({std::make_shared<RecordingInterceptor>("A", &log, !throws, throws),
                       std::make_shared<RecordingInterceptor>("B", &log)});
    const Outcome outcome = RunCall(*api, [](Openapi& api, auto done) {
      api.workspacesGet(Into<WorkspaceListResponse>(done));
    });
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error.kind, ApiError::Kind::kInterceptor);
    // A thrown exception must arrive as an ordinary interceptor error with its text as the
    // message; it does not escape to the caller.
    EXPECT_EQ(outcome.error.message, throws ? "A threw" : "No access token");
  }
  // The log is shared by both rounds, and A adds one entry in each before it fails: 2 in total.
  EXPECT_EQ(log.size(), 2u);  // B never ran
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(OpenapiTest, RepliesAreDeliveredThroughTheExecutorNeverFromInsideTheCall) {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  // Only queues the task, so nothing is delivered until `drain` runs. The lock is needed because
  // tasks can be queued from the HTTP client's thread as well as from this one.
  Openapi::Executor executor = [&](std::function<void()> task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
  };
  // Takes one task at a time and releases the lock before running it, so a task that queues
  // another one does not block on the mutex it would need.
  auto drain = [&] {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  };
  std::vector<std::string> log;
  auto refusing = Openapi::create(backend_.base_url(),
                                  {std::make_shared<RecordingInterceptor>("A", &log, true)},
                                  {.executor = executor});
  auto working = Openapi::create(backend_.base_url(), {std::make_shared<StaticTokenInterceptor>()},
                                 {.executor = executor});
  // A plain int is enough, because both callbacks run inside `drain` on the test's own thread.
  int completed = 0;
  // Each callback counts only the result expected of its client, so reaching 2 means one refusal
  // and one success.
  refusing->workspacesGet([&](auto result) { completed += !result.ok(); });
  working->workspacesGet([&](auto result) { completed += result.ok(); });
  // Even the refusal, known before anything is sent, must wait in the queue and not complete
  // inside the call.
  EXPECT_EQ(completed, 0);
  // Drains again on every poll, since the real reply is queued at some later moment.
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    drain();
    return completed == 2;
  }));
}

TEST_F(OpenapiTest, CallsInFlightCompleteAfterTheClientIsReplaced) {
  // The delay keeps the replies outstanding long enough for the client to be released while the
  // calls are in flight.
  backend_.Script("GET", "/workspaces", {.delay = std::chrono::milliseconds(300)});
  auto api = Create();
  constexpr int kCalls = 6;
  // Atomic because this client has no executor, so the callbacks run off the test's thread.
  std::atomic<int> ok{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kCalls; ++i) {
    api->workspacesGet([&](auto result) {
      // `ok` is updated before `done`, so once `done` reaches 6 the final value of `ok` is already
      // there.
      ok += result.ok() && result.value().statusCode == 200;
      ++done;
    });
  }
  // Waits until the backend has seen all six requests; releasing the client sooner would test
  // calls that had not yet been sent.
  ASSERT_TRUE(backend_.WaitForRequests(kCalls, std::chrono::seconds(10)));
  // Gives up the test's only reference. The six callbacks must still run, and with successful
  // replies.
  api.reset();
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return done == kCalls; }));
  EXPECT_EQ(ok, kCalls);
}

TEST_F(OpenapiTest, ReplyTypesAreRegisteredOnceAndShared) {
  auto api = Create();
  // The registry is one object for the whole process and other tests may have filled it, so the
  // test compares sizes instead of expecting a fixed number.
  auto& mapping = GeneratedMapping::instance();
  auto member_hosts = [](Openapi& api, auto done) {
    api.workspacesWorkspaceIdMembersMemberIdHostsGet("ws-A", "m1", Into<HostListResponse>(done));
  };
  RunCall(*api, member_hosts);
  ASSERT_TRUE(mapping.Contains(typeid(HostListResponse)));
  // Taken after the first call, when the reply type and whatever it brings along are registered.
  const size_t size = mapping.size();
  RunCall(*api, member_hosts);
  // A different operation with the same reply type: it must reuse the entry, so the size stays the
  // same as after the plain repeat above.
  RunCall(*api, [](Openapi& api, auto done) {
    api.workspacesWorkspaceIdAppsAppIdHostsGet("ws-A", "a1", Into<HostListResponse>(done));
  });
  EXPECT_EQ(mapping.size(), size);
}

TEST(CustomJsonDecoderTest, AnUnregisteredTypeFailsWithAClearError) {
  // Local to this test and not the reply type of an operation, so nothing registers it, although
  // it has the `fromJson` a reply type needs.
  struct NeverRegistered {
    static Result<NeverRegistered> fromJson(const Json&) { return NeverRegistered{}; }
  };
  // The text is valid JSON, which leaves the absent registration as the reason for failing.
  auto decoded = CustomJsonDecoder::instance().Decode<NeverRegistered>("{}");
  ASSERT_FALSE(decoded.ok());
  // rfind with position 0 tests for a prefix: it gives 0 only if the message starts with this
  // text, and whatever follows is free to vary.
  EXPECT_EQ(decoded.error().message.rfind("Could not find factory for type NeverRegistered", 0), 0u)
      << decoded.error().message;
}

TEST_F(OpenapiTest, NoTokenOrTokenBearingBodyIsEverLogged) {
  // Declared before the sink, which writes to it by reference, so the stream outlives the sink's
  // use of it.
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  // Kept so the process-wide logger can be put back. The steps up to that point use no fatal
  // assertion, so a failing call does not skip the restore.
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  // The lowest level, so that debug and trace messages are searched too.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);

  auto api = Create();
  // A session token and a host token in successful replies, token-bearing
  // bodies that cannot be read, and an error reply carrying one.
  RunCall(*api, [](Openapi& api, auto done) {
    api.workspacesWorkspaceIdSessionsPost("ws-A", Session{.appId = "a1", .hostId = "h1"},
                                          Into<SessionResponse>(done));
  });
  RunCall(*api, [](Openapi& api, auto done) {
    api.workspacesWorkspaceIdHostsHostIdTokenPost("ws-A", "h1", Into<Host>(done));
  });
  // `times = 1` uses the script up with one call, so the next one scripted for the same route
  // answers the next call.
  backend_.Script("GET", "/workspaces", {.status = 200, .body = R"({"workspaces":[{"token":"t-decode-fail"}]})", .times = 1});
  RunCall(*api, [](Openapi& api, auto done) { api.workspacesGet(Into<WorkspaceListResponse>(done)); });
  // Not JSON at all, which takes a different way to a decode error than the row above, where the
  // JSON parses but does not fit the type.
  backend_.Script("GET", "/workspaces", {.status = 200, .body = "token=t-not-json", .times = 1});
  RunCall(*api, [](Openapi& api, auto done) { api.workspacesGet(Into<WorkspaceListResponse>(done)); });
  // An error reply completes normally with its text as the error body, so the token reaches the
  // caller but must not reach the log.
  backend_.Script("GET", "/workspaces", {.status = 401, .body = R"({"token":"t-error"})", .times = 1});
  RunCall(*api, [](Openapi& api, auto done) { api.workspacesGet(Into<WorkspaceListResponse>(done)); });

  // Restored before the checks, so later messages go to the usual logger and not to a stream that
  // is about to be destroyed.
  spdlog::set_default_logger(previous);
  const std::string log = captured.str();
  // Without this the search below would pass on an empty log and prove nothing.
  EXPECT_NE(log.find("/workspaces"), std::string::npos) << "nothing was captured";
  // Looks for the parts of the authorization header as well as the token values; the last three
  // strings are those in the scripted bodies above.
  for (const char* secret : {kToken, "Bearer", "Authorization", "session-token-", "host-token-",
                             "t-decode-fail", "t-not-json", "t-error"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
  }
}

}  // namespace
}  // namespace velmora::api
