// Listeners and waiters run after a build has settled, each isolated;
// operations that await drop results that a rebuild or invalidation has
// made stale; coroutines and posters do not outlive their container.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/state/provider.h"
#include "tests/support/common/log_capture.h"

namespace velmora::state {
namespace {

// A synchronous value that counts its builds.
class CountingNotifier : public Notifier<int> {
 public:
  int build(Ref) override { return ++builds; }
  int builds = 0;
};

// An asynchronous value that counts its builds; completes at once or when
// the test completes the build's completer.
class AsyncCounting : public AsyncNotifier<int> {
 public:
  explicit AsyncCounting(bool immediate) : immediate_(immediate) {}
  Task<int> build(Ref) override {
    const int n = ++builds;
    if (immediate_) co_return n;
    waits.emplace_back();
    co_return n + co_await waits.back().task();
  }
  int builds = 0;
  std::vector<Completer<int>> waits;

 private:
  bool immediate_;
};

const NotifierProvider<CountingNotifier> syncCounter("syncCounter");
const NotifierProvider<AsyncCounting> asyncNow("asyncNow",
                                               [] { return std::make_unique<AsyncCounting>(true); });
const NotifierProvider<AsyncCounting> asyncLater(
    "asyncLater", [] { return std::make_unique<AsyncCounting>(false); });

// The value a listener hears, as a number (-1: still loading).
int number(const int& v) { return v; }
int number(const AsyncValue<int>& v) { return v.isLoading() ? -1 : *v.valueOrNull(); }

class SettleTest : public ::testing::Test {
 protected:
  void settle() { executor.runUntilIdle(); }
  ManualExecutor executor;
};

// Listens with a listener that reads the provider, takes its notifier and,
// for an asynchronous one, waits for its future; notes what it saw.
template <class P>
Subscription listenReadingItself(ProviderContainer& c, const P& provider,
                                 std::vector<std::string>& heard) {
  return c.listen(provider, [&heard, &provider, &c](const auto& v) {
    std::string line =
        "heard " + std::to_string(number(v)) + " read " + std::to_string(number(c.read(provider)));
    (void)c.readNotifier(provider);
    if constexpr (requires { provider.elementIn(c).future(); }) {
      c.readFuture(provider).then(
          [&heard](const Task<int>& t) { heard.push_back("future " + std::to_string(t.get())); });
    }
    heard.push_back(line);
  });
}

TEST_F(SettleTest, AListenerMayReadWatchOrTakeTheNotifierOfItsOwnProvider) {
  struct Case {
    std::string name;
    std::function<Subscription(ProviderContainer&, std::vector<std::string>&)> listen;
    std::function<void(ProviderContainer&)> invalidate;
    std::function<void(ProviderContainer&)> finishLoad;  // none: done within the build
    std::function<int(ProviderContainer&)> value;
    std::vector<std::string> heard;
    int finalValue;
  };
  const std::vector<Case> cases = {
      {"synchronous",
       [](auto& c, auto& h) { return listenReadingItself(c, syncCounter, h); },
       [](auto& c) { c.invalidate(syncCounter); }, nullptr,
       [](auto& c) { return c.read(syncCounter); }, {"heard 2 read 2"}, 2},
      {"asynchronous, done within its build",
       [](auto& c, auto& h) { return listenReadingItself(c, asyncNow, h); },
       [](auto& c) { c.invalidate(asyncNow); }, nullptr,
       [](auto& c) { return *c.read(asyncNow).valueOrNull(); }, {"future 2", "heard 2 read 2"}, 2},
      {"asynchronous, done later",
       [](auto& c, auto& h) {
         (void)c.read(asyncLater);
         c.readNotifier(asyncLater).waits.at(0).Complete(0);
         return listenReadingItself(c, asyncLater, h);
       },
       [](auto& c) { c.invalidate(asyncLater); },
       [](auto& c) { c.readNotifier(asyncLater).waits.at(1).Complete(10); },
       [](auto& c) { return *c.read(asyncLater).valueOrNull(); },
       // Loading first; the waiter taken then gets the new value.
       {"heard -1 read -1", "future 12", "heard 12 read 12", "future 12"}, 12},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> heard;
    ProviderContainer c(executor);
    Subscription sub = k.listen(c, heard);
    k.invalidate(c);
    EXPECT_NO_THROW(settle());
    if (k.finishLoad) k.finishLoad(c);
    settle();
    EXPECT_EQ(heard, k.heard);
    EXPECT_EQ(k.value(c), k.finalValue);
  }
}

TEST_F(SettleTest, AThrowingListenerIsLoggedAndTheOthersStillRun) {
  velmora::test::LogCapture log;
  ProviderContainer c(executor);
  const NotifierProvider<AsyncCounting> other("other", [] { return std::make_unique<AsyncCounting>(true); });
  int dependentBuilds = 0;
  const Provider<int> dependent("dependent", [&](Ref ref) {
    ++dependentBuilds;
    auto v = ref.watch(asyncLater);
    return v.valueOrNull() ? *v.valueOrNull() * 10 : -1;
  });
  std::vector<std::string> heard;
  std::vector<Subscription> subs;
  for (int i = 0; i < 3; ++i) {
    subs.push_back(c.listen(asyncLater, [&, i](const AsyncValue<int>& v) {
      if (i == 1) throw std::runtime_error("listener broke");
      heard.push_back("L" + std::to_string(i) + "=" + std::to_string(number(v)));
    }));
  }
  subs.push_back(c.listen(other, [&](const AsyncValue<int>& v) {
    heard.push_back("other=" + std::to_string(number(v)));
  }));
  subs.push_back(c.listen(dependent, [](const int&) {}));
  c.readNotifier(asyncLater).waits.at(0).Complete(0);
  settle();
  EXPECT_EQ(c.read(dependent), 10);

  // Both rebuild in one flush batch: the failure in the first does not
  // keep the second stale.
  c.invalidate(asyncLater);
  c.invalidate(other);
  settle();
  Task<int> waiter = c.readFuture(asyncLater);
  EXPECT_FALSE(waiter.done());
  c.readNotifier(asyncLater).waits.at(1).Complete(10);
  settle();

  EXPECT_EQ(heard, (std::vector<std::string>{"L0=1", "L2=1", "L0=-1", "L2=-1", "other=2", "L0=12",
                                             "L2=12"}));
  ASSERT_TRUE(waiter.done());
  EXPECT_EQ(waiter.get(), 12);
  EXPECT_EQ(c.read(dependent), 120);
  EXPECT_EQ(dependentBuilds, 4);  // loading, data, refreshing, data
  EXPECT_EQ(log.Count("Listener of provider 'asyncLater' failed: listener broke"), 3);

  // A listener that throws on a synchronous provider is isolated too.
  heard.clear();
  subs.push_back(c.listen(syncCounter, [](const int&) { throw std::logic_error("again"); }));
  subs.push_back(c.listen(syncCounter, [&](const int& v) { heard.push_back(std::to_string(v)); }));
  c.invalidate(syncCounter);
  settle();
  EXPECT_EQ(heard, std::vector<std::string>{"2"});
  EXPECT_EQ(log.Count("Listener of provider 'syncCounter' failed: again"), 1);
}

// A list whose operation awaits a reply before it sets the value.
class SlowList : public AsyncNotifier<std::string> {
 public:
  Task<std::string> build(Ref ref) override {
    ++builds;
    co_return "build" + std::to_string(builds) + ":" + std::to_string(ref.watch(syncCounter));
  }
  // Takes its operation Ref first, waits for the reply, then applies it.
  Task<bool> append(std::string item) {
    Ref op = operationRef();
    replies.emplace_back();
    std::string reply = co_await replies.back().task();
    std::string list = co_await future();
    co_return setState(op, AsyncValue<std::string>::data(list + "+" + item + reply));
  }
  // Takes no Ref: bound to the container through the notifier itself.
  Task<void> slowNoRef(bool* resumed) {
    replies.emplace_back();
    co_await replies.back().task();
    *resumed = true;
    ++builds;  // would touch a freed notifier after teardown
  }
  int builds = 0;
  std::vector<Completer<std::string>> replies;
};

// Refreshes another provider from an operation, through its own Ref.
class Refresher : public Notifier<int> {
 public:
  int build(Ref) override { return 0; }
  Task<std::string> refresh(const NotifierProvider<SlowList>& list) { return ref().refresh(list); }
};
const NotifierProvider<Refresher> refresher("refresher");

TEST_F(SettleTest, AnOperationsResultIsDroppedOnceItsProviderWasRebuiltOrInvalidated) {
  const NotifierProvider<SlowList> list("list");
  struct Case {
    std::string name;
    bool listened;
    std::function<void(ProviderContainer&)> meanwhile;
    bool applied;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"nothing in between", true, [](auto&) {}, true, "build1:1+a!"},
      {"another operation's write in between", true,
       [&](auto& c) {
         auto& n = c.readNotifier(list);
         Task<bool> other = n.append("b");
         n.replies.back().Complete("?");
       },
       true, "build1:1+b?+a!"},
      {"invalidated, not yet rebuilt", false, [&](auto& c) { c.invalidate(list); }, false,
       "build2:1"},
      {"invalidated and rebuilt", true, [&](auto& c) { c.invalidate(list); }, false, "build2:1"},
      {"refreshed through a Ref", true,
       [&](auto& c) {
         Task<std::string> t = c.readNotifier(refresher).refresh(list);
         EXPECT_EQ(t.get(), "build2:1");
       },
       false, "build2:1"},
      {"a watched value changed (another workspace)", true,
       [](auto& c) { c.invalidate(syncCounter); }, false, "build2:2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ProviderContainer c(executor);
    Subscription sub;
    if (k.listened) sub = c.listen(list, [](const AsyncValue<std::string>&) {});
    EXPECT_EQ(*c.read(list).valueOrNull(), "build1:1");
    Task<bool> op = c.readNotifier(list).append("a");
    k.meanwhile(c);
    settle();
    c.readNotifier(list).replies.front().Complete("!");
    settle();
    ASSERT_TRUE(op.done());
    EXPECT_FALSE(op.failed());  // a stale result is no error
    EXPECT_EQ(op.get(), k.applied);
    EXPECT_EQ(*c.read(list).valueOrNull(), k.value);
  }
}

TEST_F(SettleTest, TeardownWithAnOperationInFlight) {
  const NotifierProvider<SlowList> list("list");
  Completer<std::string> withRef, withoutRef;
  bool resumed = false;
  Task<bool> opWithRef;
  Task<void> opWithoutRef;
  std::function<void(std::function<void()>)> post;
  {
    ManualExecutor ex;
    {
      ProviderContainer c(ex);
      auto& n = c.readNotifier(list);
      opWithRef = n.append("a");
      opWithoutRef = n.slowNoRef(&resumed);
      withRef = n.replies.at(0);
      withoutRef = n.replies.at(1);
      post = c.poster();
      bool ran = false;
      post([&ran] { ran = true; });
      ex.runUntilIdle();
      EXPECT_TRUE(ran);
    }
    // The replies come after the container and its notifiers are gone.
    withRef.Complete("late");
    withoutRef.Complete("late");
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(opWithRef.failed());
    EXPECT_TRUE(opWithoutRef.failed());
    // A reply thread that posts after teardown reaches nothing.
    std::thread([&post] { post([] { ADD_FAILURE() << "ran after teardown"; }); }).join();
    EXPECT_EQ(ex.pending(), 0u);
  }
}

}  // namespace
}  // namespace velmora::state
