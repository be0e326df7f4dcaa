// Session history paging, the tag filters and tag lists, the installed
// apps and the capture permissions, against the fake backend and a
// scripted native side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common_code/src/providers/capture_permissions.h"
#include "common_code/src/providers/config.h"
#include "common_code/src/providers/installed_apps.h"
#include "common_code/src/providers/providers_test_util.h"
#include "common_code/src/providers/session_list.h"
#include "common_code/src/providers/tags.h"

namespace velmora::providers {
namespace {

using namespace velmora::providers::testing;

// --- configuration ----------------------------------------------------------

TEST(ConfigTest, LayoutKeysAndCampaignQuery) {
  // Each row pairs a window width with the layout expected for it.
  struct Width {
    double width;
    bool mobile;
  };
  // The boundary is exclusive: 599.9 is mobile and 600 is not. NaN has to come out as not mobile,
  // which a plain less-than test gives, because ordered comparisons with NaN are false.
  for (const auto& w : std::vector<Width>{{599.9, true},
                                          {600, false},
                                          {0, true},
                                          {1280, false},
                                          {std::numeric_limits<double>::quiet_NaN(), false}}) {
    EXPECT_EQ(Config::isMobile(w.width), w.mobile) << w.width;
  }
  EXPECT_EQ(Config::hostTagsKey("ws-1"), "host_tags_ws-1");
  EXPECT_EQ(Config::appsTagsKey("ws-1"), "app_tags_ws-1");
  EXPECT_EQ(Config::getUtm("account-icon"),
            "utm_source=macos-app&utm_medium=app&utm_campaign=account-icon");
}

// --- session history --------------------------------------------------------

class SessionHistoryTest : public ProvidersTest {
 protected:
  // With a count of 45 the loop adds s44 first and s0 last, so the row at index i of the loaded
  // history has the id "s" plus i. The paging test relies on this when it expects items[20] to be
  // s20.
  void addSessions(int count) {
    // The backend answers newest first: s0 is the newest.
    for (int i = count - 1; i >= 0; --i) {
      backend_.AddSession(ws1_, "ws-1-h1",
                          {{"id", "s" + std::to_string(i)}, {"hostId", "ws-1-h1"}});
    }
  }
  // Call this only while the provider holds data: the pointer is dereferenced unchecked. The tests
  // call it again for each check, so they see the state of that moment.
  const SessionListState& held() {
    auto& e = sessionListProvider("ws-1-h1").elementIn(c());
    return *e.value().valueOrNull();
  }
  // The query strings of the session requests, in the order the backend recorded them, refused
  // requests included. A first page has an empty query and a later one carries its cursor, such as
  // "cursor=20".
  std::vector<std::string> pageRequests() const {
    std::vector<std::string> out;
    for (const auto& r : backend_.requests()) {
      if (r.method == "GET" && r.path == "/workspaces/ws-1/hosts/ws-1-h1/sessions") {
        out.push_back(r.query);
      }
    }
    return out;
  }
  SessionListNotifier& notifier() { return c().readNotifier(sessionListProvider("ws-1-h1")); }
  // Built with the fixture, before SetUp makes the container, so the notifier's lines are caught
  // from its first build on.
  NamedLogCapture log_{{"SessionListNotifier"}};
};

// 45 sessions come in pages of 20, so the list grows from 20 to 40 to 45 rows while the cursor
// goes from "20" to "40".
TEST_F(SessionHistoryTest, PagesFollowTheCursorUntilTheLast) {
  addSessions(45);
  const auto first = loaded(sessionListProvider("ws-1-h1"));
  ASSERT_TRUE(first.isData()) << first.errorMessage();
  EXPECT_EQ(held().items.size(), 20u);
  EXPECT_EQ(held().lastId, "20");
  EXPECT_TRUE(held().hasMore);

  // Three calls in quick succession send one request.
  Task<void> a = notifier().loadNextPage();
  // No loop turn has run since the call, so the loading mark must be set before loadNextPage
  // returns. That mark is what lets the next two calls send nothing.
  EXPECT_TRUE(held().loading);
  Task<void> b = notifier().loadNextPage();
  Task<void> c3 = notifier().loadNextPage();
  run(a);
  // Waiting for the first task alone would not show a surplus request from the other two, so the
  // loop runs until the backend is quiet before requests are counted.
  settle();
  EXPECT_EQ(pageRequests(), (std::vector<std::string>{"", "cursor=20"}));
  EXPECT_EQ(held().items.size(), 40u);
  EXPECT_EQ(held().items[20].id, "s20");
  EXPECT_EQ(held().lastId, "40");
  EXPECT_FALSE(held().loading);
  // The logged number is the total now held, not the 20 rows of the new page.
  EXPECT_TRUE(log_.Has("New items: 40"));

  // The third page brings the remaining five rows, s40 to s44, and ends the list.
  Task<void> last = notifier().loadNextPage();
  run(last);
  EXPECT_EQ(held().items.size(), 45u);
  EXPECT_FALSE(held().hasMore);
  EXPECT_EQ(held().lastId, "40");  // no new cursor: the old one stays

  // With hasMore false the call completes without a request, so the count stays at three: the
  // first page and two cursor pages.
  Task<void> none = notifier().loadNextPage();
  run(none);
  settle();
  EXPECT_EQ(pageRequests().size(), 3u);
}

// Five sessions fit in the first page of 20, so its answer already ends the list and loadNextPage
// has nothing to ask for.
TEST_F(SessionHistoryTest, OnePageHistoryAsksNoMore) {
  addSessions(5);
  loaded(sessionListProvider("ws-1-h1"));
  EXPECT_EQ(held().items.size(), 5u);
  EXPECT_FALSE(held().hasMore);
  Task<void> next = notifier().loadNextPage();
  run(next);
  settle();
  EXPECT_EQ(pageRequests().size(), 1u);
}

TEST_F(SessionHistoryTest, FailedPagesBecomeTheErrorAndARefreshStartsAgain) {
  addSessions(25);
  // The scripted failure is used up by one request, so the rebuild below gets a normal answer.
  backend_.Script("GET", "/workspaces/ws-1/hosts/ws-1-h1/sessions", {.status = 500, .times = 1});
  auto first = loaded(sessionListProvider("ws-1-h1"));
  EXPECT_EQ(first.errorMessage(), "Failed to fetch sessions");

  c().invalidate(sessionListProvider("ws-1-h1"));
  EXPECT_TRUE(pump([&] { return c().read(sessionListProvider("ws-1-h1")).isData(); }));
  // This time the failure hits the second page, when 20 rows are already held.
  backend_.Script("GET", "/workspaces/ws-1/hosts/ws-1-h1/sessions", {.status = 500, .times = 1});
  Task<void> next = notifier().loadNextPage();
  run(next);
  EXPECT_FALSE(next.failed());  // the failure is the provider's, not the caller's
  const auto failed = c().read(sessionListProvider("ws-1-h1"));
  EXPECT_TRUE(failed.isError());
  EXPECT_EQ(failed.errorMessage(), "Pagination failed");
  // Rethrowing is how the typed error is reached. An exception of another type would leave the try
  // block and fail the test.
  try {
    std::rethrow_exception(failed.errorOrNull());
  } catch (const SessionPageError& e) {
    EXPECT_EQ(e.loadedItems().size(), 20u);  // the rows loaded before stay at hand
  }
  EXPECT_TRUE(log_.HasPrefix("Pagination error")) << log_.Text();
  // Nothing more is asked of a failed list until it is rebuilt.
  Task<void> again = notifier().loadNextPage();
  run(again);
  // The three are the refused first page, the good first page after the invalidation and the
  // refused second page. The last call added none.
  EXPECT_EQ(pageRequests().size(), 3u);

  c().invalidate(sessionListProvider("ws-1-h1"));
  EXPECT_TRUE(pump([&] { return c().read(sessionListProvider("ws-1-h1")).isData(); }));
  EXPECT_EQ(held().items.size(), 20u);
  EXPECT_EQ(pageRequests().back(), "");  // from the first page again
}

TEST_F(SessionHistoryTest, APageForAnOldWorkspaceNeverShows) {
  addSessions(25);
  loaded(sessionListProvider("ws-1-h1"));
  // The delay keeps the ws-1 page under way while the workspace changes below.
  backend_.Script("GET", "/workspaces/ws-1/hosts/ws-1-h1/sessions",
                  {.delay = std::chrono::milliseconds(300)});
  Task<void> next = notifier().loadNextPage();
  // The loop runs once before the switch so that the page load gets going while ws-1 is still
  // current.
  executor_.runUntilIdle();
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-2");
  // ws-2 has no computer of that id: its history is refused.
  auto shown = [&] { return c().read(sessionListProvider("ws-1-h1")).errorMessage(); };
  EXPECT_TRUE(pump([&] { return shown() == "Failed to fetch sessions"; }));
  // Waiting for the delayed load to end gives the late page its chance to overwrite the state;
  // without this the next check would prove nothing.
  run(next);
  settle();
  EXPECT_EQ(shown(), "Failed to fetch sessions");  // the late page of ws-1 did not land
  // The switch rebuilds the history once, so ws-2 is asked once.
  EXPECT_EQ(requestsTo("GET", "/workspaces/ws-2/hosts/ws-1-h1/sessions"), 1);
}

// --- tags -------------------------------------------------------------------

class TagsTest : public ProvidersTest {
 protected:
  TagList tags(const state::AsyncNotifierProvider<InitialHostTagsNotifier>& p) { return value(p); }
  // A provider without a value gives a one-entry list holding its error text, so a failed
  // comparison prints the cause instead of dereferencing null.
  template <class P>
  TagList value(const P& provider) {
    WorkspaceChosen();
    const auto v = loaded(provider);
    return v.valueOrNull() ? *v.valueOrNull() : TagList{"<no value: " + v.errorMessage() + ">"};
  }
  // The filters belong to the current workspace: wait until the list has
  // chosen one, or a save lands nowhere.
  void WorkspaceChosen() {
    // The subscription is kept in subs_ so that the workspace stays listened to after this method
    // returns. A restart clears subs_, and the next call subscribes again on the new container.
    subs_.push_back(c().listen(currentWorkspaceProvider, [](const auto&) {}));
    EXPECT_TRUE(pump([&] {
      const auto v = c().read(currentWorkspaceProvider);
      // The value is itself optional: a loaded state can still mean that no workspace is chosen,
      // so both levels are checked.
      return v.isData() && v.valueOrNull() && v.valueOrNull()->has_value();
    }));
  }
};

TEST_F(TagsTest, FiltersAreKeptPerWorkspaceAcrossARestart) {
  EXPECT_EQ(value(initialHostTagsProvider), TagList{});
  EXPECT_EQ(value(initialAppTagsProvider), TagList{});
  Task<void> save = c().readNotifier(initialHostTagsProvider).saveTags({"office", "linux"});
  run(save);
  EXPECT_FALSE(save.failed());
  EXPECT_EQ(value(initialHostTagsProvider), (TagList{"office", "linux"}));

  // The new container reads the preferences file again, so finding the tags after this shows that
  // they were written and not just held in memory.
  restart();
  EXPECT_EQ(value(initialHostTagsProvider), (TagList{"office", "linux"}));
  EXPECT_EQ(value(initialAppTagsProvider), TagList{});  // the other grid keeps its own
  c().readNotifier(currentWorkspaceProvider).setCurrent("ws-2");
  EXPECT_TRUE(pump([&] {
    auto v = c().read(initialHostTagsProvider);
    return v.isData() && v.valueOrNull()->empty();
  }));
  // A separate Preferences object reads the file directly: changing to ws-2 must leave the entry
  // of ws-1 in place.
  EXPECT_EQ(preferences::Preferences(prefsPath()).getStringList("host_tags_ws-1"),
            (TagList{"office", "linux"}));
}

TEST_F(TagsTest, AFailedSaveKeepsTheFilter) {
  // Loading first makes sure that a workspace is chosen, so the save below fails for want of a
  // writable file and not for want of a workspace.
  EXPECT_EQ(value(initialAppTagsProvider), TagList{});
  // The preferences file's folder turns into a file: nothing can be written.
  configureWorkspaceState(
      {.preferences = std::make_shared<preferences::Preferences>(dir_.File("prefs.json/x")),
       .user = workspaceStateSettings().user,
       .messenger = &messenger_,
       .hostIdFolder = dir_.File("state")});
  velmora::test::WriteFile(dir_.File("prefs.json"), "");
  Task<void> save = c().readNotifier(initialAppTagsProvider).saveTags({"games"});
  run(save);
  // Unlike a failed history page, a failed save is reported to the caller through the task, while
  // the provider keeps its earlier value.
  EXPECT_TRUE(save.failed());
  EXPECT_EQ(*c().read(initialAppTagsProvider).valueOrNull(), TagList{});
  // A rebuild reads the filter again, which shows that "games" was not kept anywhere the provider
  // looks.
  c().invalidate(initialAppTagsProvider);
  EXPECT_EQ(value(initialAppTagsProvider), TagList{});
}

TEST_F(TagsTest, AllTagsInOrderOfFirstAppearance) {
  backend_.AddApp(ws1_, {{"id", "app-1"}, {"name", "Editor"}, {"tags", {"a", "b"}}});
  backend_.AddApp(ws1_, {{"id", "app-2"}, {"name", "Shell"}});
  backend_.AddApp(ws1_, {{"id", "app-3"}, {"name", "Game"}, {"tags", {"b", "c"}}});
  backend_.AddHost(ws1_, {{"id", "ws-1-h3"}, {"name", "third"}, {"tags", {"z", "a", "z"}}});
  // The untagged app-2 adds nothing and the second "b" is dropped, so a, b and b, c become a, b,
  // c. The hosts' z, a, z becomes z, a: first appearance decides, not the alphabet.
  EXPECT_EQ(value(allAppTagsProvider), (TagList{"a", "b", "c"}));
  EXPECT_EQ(value(allHostTagsProvider), (TagList{"z", "a"}));

  // A change of the list changes the tags.
  Task<bool> removal = c().readNotifier(appListProvider).removeResource("app-1");
  // Without app-1 only the tags of app-3 are left: "a" disappears, while "b" stays because app-3
  // has it too.
  run(removal);
  EXPECT_TRUE(pump([&] { return *c().read(allAppTagsProvider).valueOrNull() == TagList{"b", "c"}; }));

  // A failed list fails its tags with the same error.
  backend_.Script("GET", "/workspaces/ws-1/hosts", {.status = 500});
  c().invalidate(hostListProvider);
  EXPECT_TRUE(pump([&] { return c().read(allHostTagsProvider).isError(); }));
  EXPECT_EQ(c().read(allHostTagsProvider).errorMessage(), "Failed to fetch hosts");
}

// --- installed apps ---------------------------------------------------------

// The plug-in's end of the event channel: holds the sink while listened to.
class ScriptedAppSource : public toolkit::StreamHandler {
 public:
  std::optional<toolkit::StreamHandlerError> OnListen(
      const EncodableValue&, std::unique_ptr<toolkit::EventSink> events) override {
    // Counted over the whole test, so a fresh listen can be told from one that merely continued.
    ++listens;
    sink = std::move(events);
    return std::nullopt;
  }
  std::optional<toolkit::StreamHandlerError> OnCancel(const EncodableValue&) override {
    // Clearing the sink here lets a test take a non-null sink as the sign that someone is
    // listening.
    sink.reset();
    return std::nullopt;
  }
  std::unique_ptr<toolkit::EventSink> sink;
  int listens = 0;
};

TEST_F(ProvidersTest, InstalledAppsAreListedOncePerNameAndCommandWithoutId) {
  auto source = std::make_shared<ScriptedAppSource>();
  toolkit::EventChannel(&messenger_, kAppEventChannelName).SetStreamHandler(source);
  const auto first = loaded(appModelProvider);
  EXPECT_TRUE(first.isData());
  EXPECT_TRUE(first.valueOrNull()->empty());
  // The build returns its empty list without waiting for the plug-in, so the sink may not be there
  // yet, and sending through it would dereference null.
  ASSERT_TRUE(pump([&] { return source->sink != nullptr; }));

  // The id repeats the command, as the plug-in sends it; the notifier must remove it before it
  // reads the app.
  auto app = [](const char* name, const char* cmd) {
    return EncodableValue(EncodableMap{{"name", name}, {"cmd", cmd}, {"id", cmd}});
  };
  source->sink->Success(app("Editor", "/usr/bin/editor"));
  source->sink->Success(app("Editor", "/usr/bin/editor"));  // reported twice
  // This event and the one with the numeric key are stopped by the channel listener. The nameless
  // one passes there, being a map with string keys, and is refused when it is read as an app.
  source->sink->Success(EncodableValue("not a map"));
  source->sink->Success(EncodableMap{{"cmd", "/usr/bin/nameless"}});  // no name: not an app
  source->sink->Success(EncodableMap{{1, "numeric key"}});
  source->sink->Success(EncodableMap{{"name", "Chess"},
                                     {"cmd", "steam://rungameid/1"},
                                     {"id", "steam://rungameid/1"},
                                     {"store", "steam"},
                                     {"iconUrl", "https://cdn.example/1.jpg"}});
  source->sink->Success(app("Chess", "/usr/games/chess"));  // same name, other command
  // Seven events leave three apps: Editor once, and Chess under each of its two commands.
  ASSERT_TRUE(pump([&] { return c().read(appModelProvider).valueOrNull()->size() == 3; }));
  // Gives a wrongly accepted event time to arrive, so that the exact count below can catch it.
  settle();
  const auto apps = *c().read(appModelProvider).valueOrNull();
  ASSERT_EQ(apps.size(), 3u);
  // An event without tags gives an app with an empty tag list, not an absent one.
  EXPECT_EQ(apps[0], (api::App{.name = "Editor", .cmd = "/usr/bin/editor", .tags = TagList{}}));
  EXPECT_EQ(apps[1], (api::App{.name = "Chess",
                               .cmd = "steam://rungameid/1",
                               .iconUrl = "https://cdn.example/1.jpg",
                               .tags = TagList{}}));
  EXPECT_EQ(apps[2].cmd, "/usr/games/chess");
  for (const auto& a : apps) EXPECT_FALSE(a.id.has_value());

  // Looking again (the local picker opening) keeps the list and listens
  // afresh, once: the plug-in scans again and what it finds anew is added.
  c().readNotifier(appModelProvider).rescan();
  // The old subscription is cancelled before the new one starts, so both the second listen and its
  // sink have to be awaited.
  ASSERT_TRUE(pump([&] { return source->listens == 2 && source->sink != nullptr; }));
  // Editor is already listed and is skipped, so Paint alone takes the count from 3 to 4.
  source->sink->Success(app("Editor", "/usr/bin/editor"));
  source->sink->Success(app("Paint", "/usr/bin/paint"));
  ASSERT_TRUE(pump([&] { return c().read(appModelProvider).valueOrNull()->size() == 4; }));
  EXPECT_EQ(c().read(appModelProvider).valueOrNull()->back().name, "Paint");

  // A rebuild starts empty and listens afresh.
  c().invalidate(appModelProvider);
  settle();
  EXPECT_EQ(source->listens, 3);
  EXPECT_TRUE(c().read(appModelProvider).valueOrNull()->empty());
  // Paint was listed before the rebuild, yet it is added again because duplicates are looked for
  // in the current list only.
  source->sink->Success(app("Paint", "/usr/bin/paint"));
  EXPECT_TRUE(pump([&] { return c().read(appModelProvider).valueOrNull()->size() == 1; }));
}

// --- capture permissions ----------------------------------------------------

TEST_F(ProvidersTest, CapturePermissionsAreTrueOnlyWhenTheAnswerSaysExactlyTrue) {
  // The shown text is the two permissions as 1 or 0, followed by the backing and the asking flag
  // when either is set, as in "1 1 portal 1".
  struct Case {
    std::string name;
    EncodableValue answer;
    std::optional<std::string> failure;  // the call answers this error
    std::string shown;
  };
  // Only a real boolean counts: the integer 1 and the text "true" give "0 0". A backing or asking
  // flag of the wrong kind is ignored without an error, so the last case shows just "1 0".
  const std::vector<Case> cases = {
      {"both", EncodableMap{{"screenCapture", true}, {"accessibility", true}}, {}, "1 1"},
      {"accessibility missing", EncodableMap{{"screenCapture", true}}, {}, "1 0"},
      {"other kinds of true", EncodableMap{{"screenCapture", 1}, {"accessibility", "true"}}, {}, "0 0"},
      {"false", EncodableMap{{"screenCapture", false}, {"accessibility", true}}, {}, "0 1"},
      {"not a map", EncodableValue(true), {}, "error"},
      {"null", EncodableValue(), {}, "error"},
      {"call fails", EncodableValue(), "denied", "error: SERVICE: denied"},
      {"the portal, asking", EncodableMap{{"screenCapture", true}, {"accessibility", true},
                                          {"backing", "portal"}, {"desktopAsks", true}},
       {}, "1 1 portal 1"},
      {"backing and asking of other kinds", EncodableMap{{"screenCapture", true},
                                                         {"backing", 3}, {"desktopAsks", "yes"}},
       {}, "1 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    native_.permissions = k.answer;
    // An error scripted by an earlier case would otherwise answer this one as well.
    native_.failing.clear();
    if (k.failure) native_.failing["checkCapturePermissions"] = *k.failure;
    // A fresh container makes the provider ask again instead of showing the previous case's
    // answer.
    restart();
    const auto v = loaded(macosCapturePermissionsProvider);
    std::string shown;
    if (v.hasError()) {
      // The exact message is compared only for the scripted failure, where the fake's code and
      // text join to "SERVICE: denied". For an unusable answer it is enough that an error results.
      shown = k.failure ? "error: " + v.errorMessage() : "error";
    } else {
      const auto& p = *v.valueOrNull();
      shown = std::to_string(p.screenCapture) + " " + std::to_string(p.accessibility);
      if (!p.backing.empty() || p.desktopAsks) {
        shown += " " + p.backing + " " + std::to_string(p.desktopAsks);
      }
    }
    EXPECT_EQ(shown, k.shown);
  }
  // Asked once per build; an invalidation asks again.
  native_.failing.clear();
  native_.permissions = EncodableMap{{"screenCapture", true}};
  restart();
  loaded(macosCapturePermissionsProvider);
  loaded(macosCapturePermissionsProvider);
  // Taken after both loads, so the final check counts only the call that the invalidation causes.
  const int before = native_.Count("checkCapturePermissions");
  // The answer changes before the invalidation, so seeing accessibility turn true proves that the
  // new answer was fetched.
  native_.permissions = EncodableMap{{"screenCapture", true}, {"accessibility", true}};
  c().invalidate(macosCapturePermissionsProvider);
  EXPECT_TRUE(pump([&] {
    auto v = c().read(macosCapturePermissionsProvider);
    return v.isData() && v.valueOrNull()->accessibility;
  }));
  EXPECT_EQ(native_.Count("checkCapturePermissions"), before + 1);
}

}  // namespace
}  // namespace velmora::providers
