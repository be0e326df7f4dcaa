// Every workspace list's load, add, edit and remove against the fake
// backend through the real REST client: one row per (operation, backend
// reply), with the answer or error text, the request sent and the list
// shown afterwards (after any reload the operation caused).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common_code/src/providers/providers_test_util.h"

namespace velmora::providers {
namespace {

using namespace velmora::providers::testing;
using api::App;
using api::Host;
using api::Invitation;
using api::Member;
using Ids = std::vector<std::string>;

// A started operation, read once it has finished.
struct Started {
  // A Row stores its operation as one plain type, so these closures hide whether the task answers
  // a bool or an optional item. Each holds its own copy of the task, which lets the test keep
  // polling after the function that started it has returned.
  std::function<bool()> done;
  // Call this only once done() has returned true; the test body pumps on done first and gives up
  // when it never comes.
  std::function<std::string()> outcome;
};

// Takes the answers of edits and removals. An optional cannot slip in here, because its conversion
// to bool is explicit, so adds go to the template below.
std::string describe(bool value) { return value ? "true" : "false"; }
// Takes the answers of adds. An empty optional reads "none", while an item that came back without
// an id reads "item ?", so a row can tell "no item" from "an item that has no id".
template <class T>
std::string describe(const std::optional<T>& item) {
  return item ? "item " + idOf(*item).value_or("?") : "none";
}

// Wraps a running task for a row. The overload of describe is picked from T at compile time: a
// Task<bool> ends as "true" or "false", a task of an optional Host as something like "item
// ws-1-h2".
template <class T>
Started started(Task<T> task) {
  return {[task] { return task.done(); },
          [task] {
            // Failure is asked about before the value is taken, so a failed task becomes
            // comparable text, for example "error: Failed to add host", instead of ending the test
            // with an exception.
            if (task.failed()) return "error: " + state::describeError(task.error());
            return describe(task.get());
          }};
}

// An expected text ending in '*' matches any text that starts with the rest
// (for ids the backend makes up).
bool matches(const std::string& expected, const std::string& actual) {
  // The empty check has to come first, since back() on an empty string is undefined. An empty
  // expected text therefore falls through to the exact comparison and matches only an empty text.
  if (!expected.empty() && expected.back() == '*') {
    // Searching backwards from position 0 can only find the text at the very start, which makes
    // this a prefix test: "host-*" is cut to "host-" and matches "host-7" but not "ws-1-host-7". A
    // lone "*" is cut to an empty prefix and matches any text.
    return actual.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  }
  return expected == actual;
}
// Compares position by position, so order counts: {"ws-1-h1", "ws-1-h2", "host-*"} also demands
// that the added computer stands last. A star covers the text of one id, never a run of several
// ids.
bool matches(const Ids& expected, const Ids& actual) {
  // Equal lengths are needed before the loop, which indexes both lists with the same i. It also
  // makes an expected {} match only an empty list.
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!matches(expected[i], actual[i])) return false;
  }
  return true;
}

// Row's function types name the fixture and the fixture's base class names Row, so one of the two
// has to be declared ahead.
class ListTableTest;

// The rows below fill this struct by position, without field names. A field put in the middle
// would shift the values after it in each row, so a new one belongs at the end, where older rows
// leave it at its default.
struct Row {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores only.
  std::string name;
  // Which list, as held ids ("<none>" without a value, "error: <text>").
  std::function<Ids(ListTableTest&)> list;
  // Runs before the first load when the row has no operation, and after that load otherwise, so
  // that a scripted reply meets the request the row is about.
  std::function<void(ListTableTest&)> script;  // may be empty
  std::function<Started(ListTableTest&)> operation;  // empty: only the load
  std::string outcome;  // "" for a load-only row
  // Compared exactly, without the star rule, and includes the query for bulk calls.
  std::string request;  // "METHOD path[?query]" of the operation; "" when none is sent
  // The star rule holds for each id here. A refused load is written as a single "error: ..."
  // entry, because shown() reports errors in the same form as ids.
  Ids after;
};

// Gives each row a freshly seeded backend and the helpers its closures need. The closures get the
// fixture as an argument because the table is built before any fixture or container exists.
class ListTableTest : public ProvidersTest, public ::testing::WithParamInterface<Row> {
 public:
  // The base set-up goes first and the seeds are laid on top of it. No computers are added here,
  // yet the rows count on ws-1-h1 and ws-1-h2 being there, and the last two lines already refer to
  // ws-1-h1.
  void SetUp() override {
    ProvidersTest::SetUp();
    backend_.AddApp(ws1_, {{"id", "app-1"}, {"name", "Editor"}});
    backend_.AddApp(ws1_, {{"id", "app-2"}, {"name", "Shell"}});
    backend_.AddMember(ws1_, {{"id", "m-1"}, {"name", "Ann"}, {"email", "ann@example.com"}});
    backend_.AddMember(ws1_, {{"id", "m-2"}, {"name", "Bob"}, {"email", "bob@example.com"}});
    backend_.AddInvitation(ws1_, {{"id", "inv-1"}, {"name", "Cid"}});
    // Only app-1 is attached and, below, only m-1 is given access, both on ws-1-h1. The relation
    // lists thus start with one entry, and app-2, m-2 and ws-1-h2 stay free for rows that add
    // something. Another link here would change the expected ids of those rows.
    backend_.AttachApp(ws1_, "ws-1-h1", "app-1");
    backend_.GrantAccess(ws1_, "ws-1-h1", "m-1", {{"canConnect", true}});
  }

  // Turns a provider's current value into text a row can compare. It is called over and over while
  // the test pumps, so it must not start anything new after its first call. Use one provider per
  // test: the flag below is shared, and a second provider would be read without being listened to.
  template <class P>
  Ids shown(const P& provider) {
    // Without this guard each poll would add one more subscription to subs_.
    if (!listened_) {
      subs_.push_back(c().listen(provider, [](const auto&) {}));
      listened_ = true;
    }
    const auto v = c().read(provider);
    // The error is checked before the value, so a list in error shows its error text even if older
    // items are still held beside it.
    if (v.hasError()) return {"error: " + v.errorMessage()};
    return v.valueOrNull() ? ids(*v.valueOrNull()) : Ids{"<none>"};
  }
  // The last request that is not a list load.
  std::string lastChange() const {
    // Each later change overwrites the earlier one, and GETs are skipped so that a reload after
    // the change does not hide it. Stays empty when no change was sent, as
    // host_members_bulk_edit_of_nothing expects. An operation that sent two changes would be
    // judged by the second alone.
    std::string out;
    for (const auto& r : backend_.requests()) {
      if (r.method != "GET") out = r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
    }
    return out;
  }
  // Sets up one reply for one request, so that a reload or a later call gets the backend's usual
  // answer again. The path goes without its query: the bulk rows script ".../members/bulk"
  // although the request carries memberIds.
  void scriptReply(const std::string& method, const std::string& path, int status,
                   std::string body = "") {
    backend_.Script(method, path, {.status = status, .body = std::move(body), .times = 1});
  }
  // The row closures are not members of the fixture, so they reach the container and the backend
  // through these two public getters.
  state::ProviderContainer& container() { return c(); }
  velmora::test::FakeBackend& backend() { return backend_; }

 private:
  // Starts as false for each row, since the test framework builds a new fixture for each one.
  bool listened_ = false;
};

// Plays one row in a fixed order: load the list, script the reply, run the operation, then check
// its answer, its request and the list that remains. A load-only row skips the middle and is
// judged by its final list alone.
TEST_P(ListTableTest, Row) {
  const Row& row = GetParam();
  // Without an operation the load itself is under test, so its reply must be in place before
  // row.list subscribes for the first time below.
  if (row.script && !row.operation) row.script(*this);
  // Loaded first; an operation works on the held list.
  ASSERT_TRUE(pump([&] {
    // The first call subscribes and thereby starts the load; the later ones only read.
    const auto held = row.list(*this);
    // An error text also ends this wait, which is how a refused load gets past this point to the
    // final check.
    return held != Ids{"<none>"};
  }));
  // Lets work left over from the load run out, so that it cannot mix with the operation's requests
  // or use up a reply scripted for the operation.
  settle();
  if (row.operation) {
    // Scripted only now, because a reply set earlier could be spent on the first load. In
    // host_apps_add_while_fetched_again the scripted GET has to meet the second fetch, not the
    // first.
    if (row.script) row.script(*this);
    // Empties the record just before the operation, so lastChange() can only report what the
    // operation itself sent.
    backend_.ClearRequests();
    Started op = row.operation(*this);
    // A fatal check, because reading the outcome of an unfinished task would make no sense.
    ASSERT_TRUE(pump(op.done));
    // matches is overloaded, so its bare name does not say which function is meant; the cast picks
    // the version for texts. The predicate form prints both texts when they differ.
    EXPECT_PRED2((static_cast<bool (*)(const std::string&, const std::string&)>(matches)),
                 row.outcome, op.outcome());
    EXPECT_EQ(lastChange(), row.request);
  }
  // A list may pass through a state that fits before its reload is finished. Settling first means
  // the check below sees the list that stays.
  EXPECT_TRUE(settle());
  // Pumps again rather than reading once, so a last update still on its way is awaited. On failure
  // the held ids are printed, which the bare predicate would not show.
  EXPECT_TRUE(pump([&] { return matches(row.after, row.list(*this)); }))
      << ::testing::PrintToString(row.list(*this));
}

// List accessors.
Ids hosts(ListTableTest& t) { return t.shown(hostListProvider); }
Ids apps(ListTableTest& t) { return t.shown(appListProvider); }
Ids members(ListTableTest& t) { return t.shown(memberListProvider); }
Ids invitations(ListTableTest& t) { return t.shown(invitationListProvider); }
// The relation lists are fixed to the ids linked in SetUp: ws-1-h1, app-1 and m-1. An operation on
// one of them must pass the same id to onFamily, or it would change one list while the row looks
// at another.
Ids appsOfHost(ListTableTest& t) { return t.shown(hostAppListProvider("ws-1-h1")); }
Ids hostsOfApp(ListTableTest& t) { return t.shown(appHostListProvider("app-1")); }
Ids membersOfHost(ListTableTest& t) { return t.shown(hostMemberListProvider("ws-1-h1")); }
Ids hostsOfMember(ListTableTest& t) { return t.shown(memberHostListProvider("m-1")); }

// Operation makers.
template <class P, class F>
std::function<Started(ListTableTest&)> on(const P& provider, F call) {
  // The provider is captured by reference, so it must outlive the table, as the namespace-level
  // providers do. Passing a temporary such as family("x") would leave the reference dangling;
  // onFamily exists for that case. Building the table only takes the address, so it does not
  // depend on the provider having been initialised yet.
  return [&provider, call](ListTableTest& t) {
    return started(call(t.container().readNotifier(provider)));
  };
}
// The counterpart of on() for lists that need an id. It keeps the family and the id, and makes the
// provider from them only when the operation runs.
template <class N, class F>
std::function<Started(ListTableTest&)> onFamily(
    const state::AsyncNotifierProviderFamily<N, std::string>& family, std::string arg, F call) {
  return [&family, arg, call](ListTableTest& t) {
    return started(call(t.container().readNotifier(family(arg))));
  };
}
// Captures by copy because the strings are parameters that are gone once this returns, long before
// the row runs. The returned closure fits Row::script.
std::function<void(ListTableTest&)> reply(std::string method, std::string path, int status,
                                          std::string body = "") {
  return [=](ListTableTest& t) { t.scriptReply(method, path, status, body); };
}

// Has no id, so the backend has to make one up; hosts_add therefore expects "item host-*" and not
// a fixed id.
const Host kNewHost{.id = std::nullopt, .name = "third"};
// Keeps the id of a seeded computer and changes only the name. The rows compare ids, so they show
// that the entry keeps its place, not that its new name is displayed.
const Host kRenamed{.id = "ws-1-h1", .name = "renamed"};
const App kEditedApp{.id = "app-1", .name = "Editor 2"};
// Ann already has access to ws-1-h1, so editing her there changes an entry that is held.
const Member kAnn{.id = "m-1", .name = "Ann", .email = "ann@example.com"};
// Bob belongs to the workspace but not to ws-1-h1. A single edit of him there is expected to
// append m-2, while the bulk edit of Ann and Bob is expected to leave just m-1.
const Member kBob{.id = "m-2", .name = "Bob", .email = "bob@example.com"};

// Taking hosts_add_409 as an example: the list loads as ws-1-h1 and ws-1-h2, the next POST is
// scripted to answer 409, and addResource(kNewHost) runs. Its failure text must be the "already
// exists" message, the request must be the POST, and the list must still hold the two old ids.
// Lists differ in how they report a refusal: adding a computer fails with an error, adding an
// invitation answers "none", and most refused removals answer "false". Copy the form from the same
// list's rows when adding one.
const std::vector<Row> kRows = {
    // --- computers ---------------------------------------------------------
    {"hosts_load", hosts, {}, {}, "", "", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_load_refused", hosts, reply("GET", "/workspaces/ws-1/hosts", 500), {}, "", "",
     {"error: Failed to fetch hosts"}},
    {"hosts_add", hosts, {}, on(hostListProvider, [](auto& n) { return n.addResource(kNewHost); }),
     "item host-*", "POST /workspaces/ws-1/hosts", {"ws-1-h1", "ws-1-h2", "host-*"}},
    {"hosts_add_409", hosts, reply("POST", "/workspaces/ws-1/hosts", 409),
     on(hostListProvider, [](auto& n) { return n.addResource(kNewHost); }),
     "error: Host with this name already exists in your workspace", "POST /workspaces/ws-1/hosts",
     {"ws-1-h1", "ws-1-h2"}},
    {"hosts_add_500", hosts, reply("POST", "/workspaces/ws-1/hosts", 500),
     on(hostListProvider, [](auto& n) { return n.addResource(kNewHost); }),
     "error: Failed to add host", "POST /workspaces/ws-1/hosts", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_add_200_without_body", hosts, reply("POST", "/workspaces/ws-1/hosts", 200),
     on(hostListProvider, [](auto& n) { return n.addResource(kNewHost); }), "none",
     "POST /workspaces/ws-1/hosts", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_edit", hosts, {}, on(hostListProvider, [](auto& n) { return n.editResource(kRenamed); }),
     "true", "PUT /workspaces/ws-1/hosts/ws-1-h1", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_edit_409", hosts, reply("PUT", "/workspaces/ws-1/hosts/ws-1-h1", 409),
     on(hostListProvider, [](auto& n) { return n.editResource(kRenamed); }),
     "error: Host with this name already exists in this workspace.",
     "PUT /workspaces/ws-1/hosts/ws-1-h1", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_edit_500", hosts, reply("PUT", "/workspaces/ws-1/hosts/ws-1-h1", 500),
     on(hostListProvider, [](auto& n) { return n.editResource(kRenamed); }),
     "error: Something went wrong", "PUT /workspaces/ws-1/hosts/ws-1-h1", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_edit_accepted_but_not_held", hosts,
     [](ListTableTest& t) {
       // The backend is told to accept an edit of an id the list does not hold. The edit must then
       // answer true without adding ws-1-h9 to the list.
       t.scriptReply("PUT", "/workspaces/ws-1/hosts/ws-1-h9", 204);
     },
     on(hostListProvider,
        [](auto& n) { return n.editResource({.id = "ws-1-h9", .name = "elsewhere"}); }),
     "true", "PUT /workspaces/ws-1/hosts/ws-1-h9", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_remove", hosts, {}, on(hostListProvider, [](auto& n) { return n.removeResource("ws-1-h1"); }),
     "true", "DELETE /workspaces/ws-1/hosts/ws-1-h1", {"ws-1-h2"}},
    {"hosts_remove_refused", hosts, reply("DELETE", "/workspaces/ws-1/hosts/ws-1-h1", 500),
     on(hostListProvider, [](auto& n) { return n.removeResource("ws-1-h1"); }), "false",
     "DELETE /workspaces/ws-1/hosts/ws-1-h1", {"ws-1-h1", "ws-1-h2"}},
    {"hosts_remove_not_held", hosts, {},
     on(hostListProvider, [](auto& n) { return n.removeResource("ws-1-h9"); }), "false",
     "DELETE /workspaces/ws-1/hosts/ws-1-h9", {"ws-1-h1", "ws-1-h2"}},
    // --- apps --------------------------------------------------------------
    {"apps_load", apps, {}, {}, "", "", {"app-1", "app-2"}},
    {"apps_load_refused", apps, reply("GET", "/workspaces/ws-1/apps", 403), {}, "", "",
     {"error: Failed to fetch apps"}},
    {"apps_edit", apps, {}, on(appListProvider, [](auto& n) { return n.editResource(kEditedApp); }),
     "true", "PUT /workspaces/ws-1/apps/app-1", {"app-1", "app-2"}},
    {"apps_edit_409", apps, reply("PUT", "/workspaces/ws-1/apps/app-1", 409),
     on(appListProvider, [](auto& n) { return n.editResource(kEditedApp); }),
     "error: App with this name already exists.", "PUT /workspaces/ws-1/apps/app-1",
     {"app-1", "app-2"}},
    {"apps_edit_500", apps, reply("PUT", "/workspaces/ws-1/apps/app-1", 500),
     on(appListProvider, [](auto& n) { return n.editResource(kEditedApp); }),
     "error: Could not update.", "PUT /workspaces/ws-1/apps/app-1", {"app-1", "app-2"}},
    {"apps_remove", apps, {}, on(appListProvider, [](auto& n) { return n.removeResource("app-1"); }),
     "true", "DELETE /workspaces/ws-1/apps/app-1", {"app-2"}},
    {"apps_remove_204_is_refusal", apps, reply("DELETE", "/workspaces/ws-1/apps/app-1", 204),
     on(appListProvider, [](auto& n) { return n.removeResource("app-1"); }), "false",
     "DELETE /workspaces/ws-1/apps/app-1", {"app-1", "app-2"}},
    // --- members -----------------------------------------------------------
    {"members_load", members, {}, {}, "", "", {"m-1", "m-2"}},
    {"members_load_refused", members, reply("GET", "/workspaces/ws-1/members", 500), {}, "", "",
     {"error: Failed to fetch workspace members"}},
    {"members_add", members, {},
     on(memberListProvider,
        [](auto& n) { return n.addResource({.id = "m-3", .name = "Cid", .email = "cid@example.com"}); }),
     "item *", "POST /workspaces/ws-1/members", {"m-1", "m-2", "*"}},
    {"members_add_201_without_body", members, reply("POST", "/workspaces/ws-1/members", 201),
     on(memberListProvider, [](auto& n) { return n.addResource({.id = "m-3", .name = "Cid"}); }),
     "none", "POST /workspaces/ws-1/members", {"m-1", "m-2"}},
    {"members_add_refused", members, reply("POST", "/workspaces/ws-1/members", 400),
     on(memberListProvider, [](auto& n) { return n.addResource({.id = "m-3", .name = "Cid"}); }),
     "error: Failed to add member.", "POST /workspaces/ws-1/members", {"m-1", "m-2"}},
    {"members_edit", members, {}, on(memberListProvider, [](auto& n) { return n.editResource(kAnn); }),
     "true", "PUT /workspaces/ws-1/members/m-1", {"m-1", "m-2"}},
    {"members_edit_refused", members, reply("PUT", "/workspaces/ws-1/members/m-1", 500),
     on(memberListProvider, [](auto& n) { return n.editResource(kAnn); }), "false",
     "PUT /workspaces/ws-1/members/m-1", {"m-1", "m-2"}},
    {"members_remove", members, {},
     on(memberListProvider, [](auto& n) { return n.removeResource("m-2"); }), "true",
     "DELETE /workspaces/ws-1/members/m-2", {"m-1"}},
    {"members_remove_refused", members, reply("DELETE", "/workspaces/ws-1/members/m-2", 500),
     on(memberListProvider, [](auto& n) { return n.removeResource("m-2"); }), "false",
     "DELETE /workspaces/ws-1/members/m-2", {"m-1", "m-2"}},
    // A reply that cannot be read fails the request: the member comes back.
    {"members_remove_unreadable_reply", members,
     reply("DELETE", "/workspaces/ws-1/members/m-2", 200, "{not json"),
     on(memberListProvider, [](auto& n) { return n.removeResource("m-2"); }), "error: *",
     "DELETE /workspaces/ws-1/members/m-2", {"m-1", "m-2"}},
    // --- invitations -------------------------------------------------------
    {"invitations_load", invitations, {}, {}, "", "", {"inv-1"}},
    {"invitations_load_refused_is_empty", invitations,
     reply("GET", "/workspaces/ws-1/invitations", 500), {}, "", "", {}},
    {"invitations_add", invitations, {},
     on(invitationListProvider,
        [](auto& n) { return n.addResource({.name = "Dee", .restrictEmail = "dee@example.com"}); }),
     "item *", "POST /workspaces/ws-1/invitations", {"inv-1", "*"}},
    {"invitations_add_refused", invitations, reply("POST", "/workspaces/ws-1/invitations", 500),
     on(invitationListProvider, [](auto& n) { return n.addResource({.name = "Dee"}); }), "none",
     "POST /workspaces/ws-1/invitations", {"inv-1"}},
    {"invitations_remove", invitations, {},
     on(invitationListProvider, [](auto& n) { return n.removeResource("inv-1"); }), "true",
     "DELETE /workspaces/ws-1/invitations/inv-1", {}},
    {"invitations_remove_refused", invitations,
     reply("DELETE", "/workspaces/ws-1/invitations/inv-1", 500),
     on(invitationListProvider, [](auto& n) { return n.removeResource("inv-1"); }), "false",
     "DELETE /workspaces/ws-1/invitations/inv-1", {"inv-1"}},
    // --- apps of a computer ------------------------------------------------
    {"host_apps_load", appsOfHost, {}, {}, "", "", {"app-1"}},
    {"host_apps_load_refused_is_empty", appsOfHost,
     reply("GET", "/workspaces/ws-1/hosts/ws-1-h1/apps", 500), {}, "", "", {}},
    {"host_apps_add", appsOfHost, {},
     onFamily(hostAppListProvider, "ws-1-h1",
              [](auto& n) { return n.addResource({.id = "app-2", .name = "Shell"}); }),
     "item app-2", "POST /workspaces/ws-1/hosts/ws-1-h1/apps", {"app-1", "app-2"}},
    // The list is being fetched again when the add starts, and that answer
    // comes after the add has reached the backend: the new app is listed
    // once.
    {"host_apps_add_while_fetched_again", appsOfHost,
     [](ListTableTest& t) {
       // Set after the first load and good for one request, so it slows only the fetch that the
       // invalidation below causes. The 800 ms leave the POST time to finish first.
       t.backend().Script("GET", "/workspaces/ws-1/hosts/ws-1-h1/apps",
                          {.delay = std::chrono::milliseconds(800), .times = 1});
     },
     [](ListTableTest& t) {
       // Must come before the add. The other way round, the add would start on a settled list and
       // the row would test no more than host_apps_add does. These two steps are why the row has
       // its own closure instead of onFamily.
       t.container().invalidate(hostAppListProvider("ws-1-h1"));
       return started(
           t.container().readNotifier(hostAppListProvider("ws-1-h1")).addResource({.id = "app-2", .name = "Shell"}));
     },
     "item app-2", "POST /workspaces/ws-1/hosts/ws-1-h1/apps", {"app-1", "app-2"}},
    {"host_apps_add_refused", appsOfHost, reply("POST", "/workspaces/ws-1/hosts/ws-1-h1/apps", 500),
     onFamily(hostAppListProvider, "ws-1-h1",
              [](auto& n) { return n.addResource({.id = "app-2", .name = "Shell"}); }),
     "none", "POST /workspaces/ws-1/hosts/ws-1-h1/apps", {"app-1"}},
    {"host_apps_remove", appsOfHost, {},
     onFamily(hostAppListProvider, "ws-1-h1", [](auto& n) { return n.removeResource("app-1"); }),
     "true", "DELETE /workspaces/ws-1/hosts/ws-1-h1/apps/app-1", {}},
    {"host_apps_remove_refused", appsOfHost,
     reply("DELETE", "/workspaces/ws-1/hosts/ws-1-h1/apps/app-1", 500),
     onFamily(hostAppListProvider, "ws-1-h1", [](auto& n) { return n.removeResource("app-1"); }),
     "false", "DELETE /workspaces/ws-1/hosts/ws-1-h1/apps/app-1", {"app-1"}},
    // --- computers of an app -----------------------------------------------
    {"app_hosts_load", hostsOfApp, {}, {}, "", "", {"ws-1-h1"}},
    {"app_hosts_add", hostsOfApp, {},
     onFamily(appHostListProvider, "app-1", [](auto& n) { return n.addResource({.id = "ws-1-h2"}); }),
     "item ws-1-h2", "POST /workspaces/ws-1/apps/app-1/hosts", {"ws-1-h1", "ws-1-h2"}},
    {"app_hosts_remove", hostsOfApp, {},
     onFamily(appHostListProvider, "app-1", [](auto& n) { return n.removeResource("ws-1-h1"); }),
     "true", "DELETE /workspaces/ws-1/apps/app-1/hosts/ws-1-h1", {}},
    {"app_hosts_remove_refused", hostsOfApp,
     reply("DELETE", "/workspaces/ws-1/apps/app-1/hosts/ws-1-h1", 404),
     onFamily(appHostListProvider, "app-1", [](auto& n) { return n.removeResource("ws-1-h1"); }),
     "false", "DELETE /workspaces/ws-1/apps/app-1/hosts/ws-1-h1", {"ws-1-h1"}},
    // --- members of a computer ---------------------------------------------
    {"host_members_load", membersOfHost, {}, {}, "", "", {"m-1"}},
    {"host_members_edit", membersOfHost, {},
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.editResource(kAnn); }),
     "true", "PUT /workspaces/ws-1/hosts/ws-1-h1/members/m-1", {"m-1"}},
    {"host_members_edit_appends_a_new_member", membersOfHost, {},
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.editResource(kBob); }),
     "true", "PUT /workspaces/ws-1/hosts/ws-1-h1/members/m-2", {"m-1", "m-2"}},
    {"host_members_edit_refused", membersOfHost,
     reply("PUT", "/workspaces/ws-1/hosts/ws-1-h1/members/m-1", 500),
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.editResource(kAnn); }),
     "false", "PUT /workspaces/ws-1/hosts/ws-1-h1/members/m-1", {"m-1"}},
    {"host_members_remove_refused", membersOfHost,
     reply("DELETE", "/workspaces/ws-1/hosts/ws-1-h1/members/m-1", 500),
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.removeResource("m-1"); }),
     "false", "DELETE /workspaces/ws-1/hosts/ws-1-h1/members/m-1", {"m-1"}},
    {"host_members_bulk_edit", membersOfHost, {},
     onFamily(hostMemberListProvider, "ws-1-h1",
              [](auto& n) { return n.bulkEditResource({kAnn, kBob}); }),
     "true", "PUT /workspaces/ws-1/hosts/ws-1-h1/members/bulk?memberIds=m-1&memberIds=m-2", {"m-1"}},
    {"host_members_bulk_edit_of_nothing", membersOfHost, {},
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.bulkEditResource({}); }),
     "error: Nothing selected", "", {"m-1"}},
    {"host_members_bulk_remove", membersOfHost, {},
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.bulkRemoveResource({kAnn}); }),
     "true", "DELETE /workspaces/ws-1/hosts/ws-1-h1/members/bulk?memberIds=m-1", {}},
    {"host_members_bulk_remove_refused", membersOfHost,
     reply("DELETE", "/workspaces/ws-1/hosts/ws-1-h1/members/bulk", 500),
     onFamily(hostMemberListProvider, "ws-1-h1", [](auto& n) { return n.bulkRemoveResource({kAnn}); }),
     "false", "DELETE /workspaces/ws-1/hosts/ws-1-h1/members/bulk?memberIds=m-1", {"m-1"}},
    // --- computers of a member ---------------------------------------------
    {"member_hosts_load", hostsOfMember, {}, {}, "", "", {"ws-1-h1"}},
    {"member_hosts_add", hostsOfMember, {},
     onFamily(memberHostListProvider, "m-1", [](auto& n) { return n.addResource({.id = "ws-1-h2"}); }),
     "item ws-1-h2", "POST /workspaces/ws-1/members/m-1/hosts", {"ws-1-h1", "ws-1-h2"}},
    {"member_hosts_add_refused", hostsOfMember, reply("POST", "/workspaces/ws-1/members/m-1/hosts", 404),
     onFamily(memberHostListProvider, "m-1", [](auto& n) { return n.addResource({.id = "ws-1-h2"}); }),
     "none", "POST /workspaces/ws-1/members/m-1/hosts", {"ws-1-h1"}},
    {"member_hosts_edit_assigns", hostsOfMember, {},
     onFamily(memberHostListProvider, "m-1",
              [](auto& n) { return n.editResource(api::withRights(api::Host{.id = "ws-1-h2"}, {.canConnect = true})); }),
     "true", "PUT /workspaces/ws-1/members/m-1/hosts/ws-1-h2", {"ws-1-h1", "ws-1-h2"}},
    {"member_hosts_edit_refused", hostsOfMember,
     reply("PUT", "/workspaces/ws-1/members/m-1/hosts/ws-1-h1", 500),
     onFamily(memberHostListProvider, "m-1", [](auto& n) { return n.editResource({.id = "ws-1-h1"}); }),
     "false", "PUT /workspaces/ws-1/members/m-1/hosts/ws-1-h1", {"ws-1-h1"}},
    {"member_hosts_remove", hostsOfMember, {},
     onFamily(memberHostListProvider, "m-1", [](auto& n) { return n.removeResource("ws-1-h1"); }),
     "true", "DELETE /workspaces/ws-1/members/m-1/hosts/ws-1-h1", {}},
    {"member_hosts_bulk_edit_refused", hostsOfMember,
     reply("PUT", "/workspaces/ws-1/members/m-1/hosts/bulk", 500),
     onFamily(memberHostListProvider, "m-1",
              [](auto& n) { return n.bulkEditResource({{.id = "ws-1-h1"}, {.id = "ws-1-h2"}}); }),
     "false", "PUT /workspaces/ws-1/members/m-1/hosts/bulk?hostIds=ws-1-h1&hostIds=ws-1-h2",
     {"ws-1-h1"}},
    {"member_hosts_bulk_remove", hostsOfMember, {},
     onFamily(memberHostListProvider, "m-1",
              [](auto& n) { return n.bulkRemoveResource({{.id = "ws-1-h1"}}); }),
     "true", "DELETE /workspaces/ws-1/members/m-1/hosts/bulk?hostIds=ws-1-h1", {}},
};

// Names each test after its row, for example Lists/ListTableTest.Row/hosts_add, so a single row
// can be picked with a test filter instead of by its index.
INSTANTIATE_TEST_SUITE_P(Lists, ListTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::providers
