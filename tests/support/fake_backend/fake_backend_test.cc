/*
 * These tests run the fake backend over real loopback HTTP and check the statuses, lists and
 * recorded requests it gives back. The fixture seeds two workspaces by calling the backend
 * directly; a test then sends requests through Send, or through its own httplib client when it
 * needs the body or other headers. Results are read from the replies or from the backend's own
 * accessors, so both views of the same records get compared with what was seeded.
 */
#include "tests/support/fake_backend/fake_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace velmora::test {
namespace {

// GoogleTest builds a new fixture object for each TEST_F, so a test may delete or rename seeded
// records without affecting the next one.
class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running, so no test sends
    // requests to a server that did not start.
    ASSERT_TRUE(backend_.running());
    backend_.AddWorkspace({{"id", "ws-A"}, {"name", "Alpha"}});
    // The subscription is what sets ws-S apart: the status table expects deleting it to give 400,
    // while ws-A, which has none, deletes with 200.
    backend_.AddWorkspace({{"id", "ws-S"}, {"name", "Paid"}, {"subscriptionId", "sub-1"}});
    backend_.AddHost("ws-A", {{"id", "h1"}, {"name", "Desk"}});
    backend_.AddHost("ws-A", {{"id", "h2"}, {"name", "Laptop"}});
    // Neither seeded app has a "cmd"; the session test relies on that for a1, whose notice must
    // carry no launch target.
    backend_.AddApp("ws-A", {{"id", "a1"}, {"name", "Game"}});
    backend_.AddApp("ws-A", {{"id", "a2"}, {"name", "Paint"}});
  }

  // Returns the reply's status, or -1 when no reply came, so a transport failure can never match
  // an expected status. A method other than the four named is sent as DELETE, and the body is
  // dropped for GET and DELETE.
  int Send(const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client client("127.0.0.1", backend_.port());
    httplib::Headers headers = {{"Authorization", "Bearer t"}};
    httplib::Result result =
        method == "GET"    ? client.Get(path.c_str(), headers)
        : method == "POST" ? client.Post(path.c_str(), headers, body, "application/json")
        : method == "PUT"  ? client.Put(path.c_str(), headers, body, "application/json")
        : method == "PATCH" ? client.Patch(path.c_str(), headers, body, "application/json")
                           : client.Delete(path.c_str(), headers);
    return result ? result->status : -1;
  }

  // The token has to match the "Bearer t" header that Send adds, or the requests made through it
  // would get 401.
  FakeBackend backend_{FakeBackend::Options{.access_token = "t"}};
};

// The rows run in order against one backend, and later rows build on earlier ones. The first
// "x@test" invitation gives 200 and its repeat 409; "Alpha" must be tried as a duplicate before
// ws-A is renamed to "Alpha 2"; and ws-A may be deleted only after the rows that use it. A new row
// has to be placed with this in mind.
TEST_F(FakeBackendTest, AnswersWithTheBackendsStatusRules) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {"POST", "/workspaces", R"({"name":"Alpha"})", 409},
      {"POST", "/workspaces", R"({"name":"Beta"})", 200},
      {"POST", "/workspaces", R"({"iconUrl":"x"})", 400},
      {"POST", "/workspaces", "not json", 400},
      {"PUT", "/workspaces/ws-A", R"({"name":"Paid"})", 409},
      {"PUT", "/workspaces/ws-A", R"({"name":"Alpha 2"})", 204},
      {"DELETE", "/workspaces/ws-S", "", 400},
      {"GET", "/workspaces/nope/hosts", "", 404},
      {"POST", "/workspaces/ws-A/hosts", R"({"name":"Desk"})", 409},
      {"PUT", "/workspaces/ws-A/hosts/h2", R"({"name":"Desk"})", 409},
      {"PUT", "/workspaces/ws-A/apps/a2", R"({"name":"Game","cmd":"","iconUrl":"","tags":[]})", 409},
      {"POST", "/workspaces/ws-A/members", R"({"id":"","name":"","email":"x@test","roles":["Boss"]})", 400},
      {"POST", "/workspaces/ws-A/members", R"({"id":"","name":"","email":"x@test","roles":[]})", 200},
      {"POST", "/workspaces/ws-A/members", R"({"id":"","name":"","email":"x@test","roles":[]})", 409},
      {"PUT", "/workspaces/ws-A/hosts/h1/members/bulk", R"({"id":"m","name":"m"})", 400},
      {"POST", "/workspaces/ws-A/sessions", R"({"appId":"a1","hostId":"zz"})", 404},
      {"GET", "/workspaces/ws-A/hosts/h1/sessions?cursor=9", "", 400},
      {"PATCH", "/workspaces", "", 405},
      {"GET", "/elsewhere", "", 404},
      {"DELETE", "/workspaces/ws-A", "", 200},
      {"GET", "/workspaces/ws-A", "", 404},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    EXPECT_EQ(Send(c.method, c.path, c.body), c.status) << c.method << " " << c.path << " " << c.body;
  }
}

TEST_F(FakeBackendTest, ChecksTheBearerTokenAndFollowsScripts) {
  // A separate client is needed because Send always adds the right token.
  httplib::Client client("127.0.0.1", backend_.port());
  EXPECT_EQ(client.Get("/workspaces")->status, 401);
  EXPECT_EQ(client.Get("/workspaces", {{"Authorization", "Bearer other"}})->status, 401);

  // With times = 2 the script answers two requests, and the third gets the normal 200.
  backend_.Script("GET", "/workspaces", {.status = 503, .body = "busy", .times = 2});
  EXPECT_EQ(Send("GET", "/workspaces"), 503);
  EXPECT_EQ(Send("GET", "/workspaces"), 503);
  EXPECT_EQ(Send("GET", "/workspaces"), 200);  // the script ran out

  const auto requests = backend_.requests();
  // Two refused requests plus three from Send make five, so refused and scripted requests must be
  // recorded too.
  ASSERT_EQ(requests.size(), 5u);
  // The client sent "Authorization" and the lookup uses lower case, so it has to ignore case; a
  // header that was not sent gives nullopt.
  EXPECT_EQ(requests[0].Header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer other");
}

TEST_F(FakeBackendTest, SeededRelationsShowInTheLists) {
  // This body carries the id of a seeded app, so a1 is linked to h1 rather than created again. The
  // next body has no id and adds a new app, giving h1 two apps and the workspace 2 + 1 = 3.
  EXPECT_EQ(Send("POST", "/workspaces/ws-A/hosts/h1/apps", R"({"id":"a1","name":"Game"})"), 200);
  EXPECT_EQ(Send("POST", "/workspaces/ws-A/hosts/h1/apps", R"({"name":"Editor"})"), 200);
  const auto hosts = backend_.Hosts("ws-A");
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0]["apps"].size(), 2u);
  const auto apps = backend_.Apps("ws-A");
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0]["hostCount"], 1);
  // Deleting the host must drop its app links as well, which takes a1's hostCount from 1 back to
  // 0.
  EXPECT_EQ(Send("DELETE", "/workspaces/ws-A/hosts/h1"), 204);
  EXPECT_EQ(backend_.Apps("ws-A")[0]["hostCount"], 0);
}

// A member's computers, and a computer's members, describe that member:
// the computer's own record (the caller's rights on it) does not show
// through, and an owner holds every right.
TEST_F(FakeBackendTest, AccessListsCarryTheMembersOwnRights) {
  // The host record holds all seven rights, so if they leaked into the member's entry, Lee would
  // read "1111111".
  backend_.AddHost("ws-A", {{"id", "h3"}, {"name", "Attic"}, {"isHostOwner", true}, {"canConnect", true},
                            {"canConnectUnattended", true}, {"canEdit", true}, {"canEditAccess", true},
                            {"canDeploy", true}, {"canDelete", true}});
  backend_.AddMember("ws-A", {{"id", "m-lee"}, {"name", "Lee"}});
  backend_.AddMember("ws-A", {{"id", "m-own"}, {"name", "Olga"}});
  backend_.GrantAccess("ws-A", "h3", "m-lee", {{"canConnect", true}, {"canEdit", true}, {"canDeploy", true}});
  // Only two rights are granted here, yet "1111111" is expected, so ownership has to fill in the
  // other five.
  backend_.GrantAccess("ws-A", "h3", "m-own", {{"isHostOwner", true}, {"canConnect", true}});
  // Gives the parsed body of a 200 reply and a null Json for anything else.
  auto get = [&](const std::string& path) {
    httplib::Client client("127.0.0.1", backend_.port());
    httplib::Result result = client.Get(path.c_str(), {{"Authorization", "Bearer t"}});
    return result && result->status == 200 ? Json::parse(result->body) : Json();
  };
  // Writes one digit per right in the order of the keys below, with a missing key as 0. Lee's
  // canConnect, canEdit and canDeploy are the second, fourth and sixth, hence "0101010".
  auto rights = [](const Json& item) {
    std::string out;
    for (const char* key : {"isHostOwner", "canConnect", "canConnectUnattended", "canEdit", "canEditAccess",
                            "canDeploy", "canDelete"}) {
      out += item.value(key, false) ? '1' : '0';
    }
    return out;
  };
  const Json lee = get("/workspaces/ws-A/members/m-lee/hosts");
  ASSERT_EQ(lee["hosts"].size(), 1u) << lee.dump();
  EXPECT_EQ(rights(lee["hosts"][0]), "0101010");
  const Json owner = get("/workspaces/ws-A/members/m-own/hosts");
  ASSERT_EQ(owner["hosts"].size(), 1u) << owner.dump();
  EXPECT_EQ(rights(owner["hosts"][0]), "1111111");
  const Json members = get("/workspaces/ws-A/hosts/h3/members");
  ASSERT_EQ(members["members"].size(), 2u) << members.dump();
  // The expected value is picked by id, so the order of the members does not matter.
  for (const Json& m : members["members"]) {
    EXPECT_EQ(rights(m), m["id"] == "m-own" ? "1111111" : "0101010") << m.dump();
  }
}

// A session names the member who opened it and its app; the notice to its
// computer carries the app's command as the launch target (none for an app
// without one); its end is recorded once and shows in the history.
TEST_F(FakeBackendTest, SessionsNameTheirMemberCarryTheCommandAndRecordTheirEnd) {
  // The name here differs from the member record's on purpose of the check below: the session must
  // show "Ann Lee", taken from the record that memberId points to.
  backend_.SetPermissions("ws-A", {{"memberId", "m-1"}, {"memberName", "Ann"}});
  backend_.AddMember("ws-A", {{"id", "m-1"}, {"name", "Ann Lee"}, {"email", "ann@example.test"}});
  backend_.AddApp("ws-A", {{"id", "a3"}, {"name", "Top"}, {"cmd", "xterm -e top"}, {"iconUrl", "https://i.test/t.png"}});
  std::vector<std::string> notices;
  // The count checked after both calls holds only if the hook has run by the time a session's
  // reply arrives.
  backend_.OnSessionCreated([&](Json& session, const Json& app) { notices.push_back(SessionNotice(session, app)); });
  auto open = [&](const char* app) {
    httplib::Client client("127.0.0.1", backend_.port());
    auto result = client.Post("/workspaces/ws-A/sessions", {{"Authorization", "Bearer t"}},
                              Json{{"appId", app}, {"hostId", "h1"}, {"clientOs", "linux"}}.dump(), "application/json");
    EXPECT_TRUE(result && result->status == 200);
    return result ? Json::parse(result->body, nullptr, false)["session"] : Json();
  };
  const Json top = open("a3");
  const Json game = open("a1");
  ASSERT_EQ(notices.size(), 2u);
  const std::string id = top.value("id", "");
  // Each field ends with the 0x1f separator: session id, token, app id, then the command. For a1
  // the text stops after the app id.
  EXPECT_EQ(notices[0], id + '\x1f' + top.value("token", "") + '\x1f' + "a3\x1f" + "xterm -e top\x1f");
  EXPECT_EQ(notices[1], game.value("id", "") + '\x1f' + game.value("token", "") + '\x1f' + "a1\x1f");
  EXPECT_EQ(top.value("memberId", ""), "m-1");
  EXPECT_EQ(top.value("memberName", ""), "Ann Lee");
  EXPECT_EQ(top.value("memberEmail", ""), "ann@example.test");
  EXPECT_EQ(top.value("appIconUrl", ""), "https://i.test/t.png");
  EXPECT_FALSE(top.contains("finishedAt"));

  EXPECT_TRUE(backend_.EndSession("ws-A", id));
  EXPECT_FALSE(backend_.EndSession("ws-A", id));  // ended already
  EXPECT_FALSE(backend_.EndSession("ws-A", "session-none"));
  httplib::Client client("127.0.0.1", backend_.port());
  auto page = client.Get("/workspaces/ws-A/hosts/h1/sessions", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(page && page->status == 200);
  const Json sessions = Json::parse(page->body)["sessions"];
  // Newest first.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].value("id", ""), game.value("id", ""));
  const std::string finished = sessions[1].value("finishedAt", "");
  EXPECT_EQ(finished.size(), 20u) << finished;  // 2026-03-05T14:07:09Z
  // Timestamps of this fixed-width form sort as text in time order; equality is allowed because
  // both may fall in the same second.
  EXPECT_GE(finished, sessions[1].value("createdAt", "")) << sessions.dump();
  EXPECT_FALSE(sessions[0].contains("finishedAt"));
}

}  // namespace
}  // namespace velmora::test
