/*
 * Drives providers and notifiers through a container over a ManualExecutor and checks values,
 * build counts and what listeners hear. Tests with a step table apply one action per row, settle
 * the queue and compare, so a row starts from the state the row before it left. Asynchronous
 * builds mostly wait on completers that the test holds through Loads, which lets it finish builds
 * in whatever order it needs, even an old one after a newer one.
 */
#include "platform/state/provider.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::state {
namespace {

// A settable synchronous value.
class IntNotifier : public Notifier<int> {
 public:
  // A rebuild returns to initial and so discards what set() stored.
  int build(Ref) override { return initial; }
  void set(int v) { setState(v); }
  int initial = 0;
};

// Loads whatever the test hands to the pending completer of each build.
class Loads {
 public:
  // A completer's position is its build number, counted from 0 in the order in which builds reach
  // this call.
  Task<std::string> next() {
    completers.emplace_back();
    return completers.back().task();
  }
  // at() throws std::out_of_range for a build that has not called next() yet, so a rebuild must
  // have started before its number is used here.
  void complete(std::size_t build, std::string v) { completers.at(build).Complete(std::move(v)); }
  void fail(std::size_t build, std::string why) {
    completers.at(build).Fail(std::runtime_error(std::move(why)));
  }
  std::size_t builds() const { return completers.size(); }
  // Finished completers stay in place: removing one would shift the numbers of later builds.
  std::vector<Completer<std::string>> completers;
};

// Writes the phase, then ":" and the value if there is one, then "!" and the message if there is
// an error, as in "refreshing:x0" or "refreshing!offline". Loading is tested first because a
// refresh after a failure still carries the error and would otherwise read as "error".
std::string describe(const AsyncValue<std::string>& v) {
  std::string out = v.isLoading() ? (v.isReloading() ? "reloading" : v.isRefreshing() ? "refreshing" : "loading")
                    : v.hasError() ? "error"
                                   : "data";
  if (v.valueOrNull()) out += ":" + *v.valueOrNull();
  if (v.hasError()) out += "!" + v.errorMessage();
  return out;
}

class StateTest : public ::testing::Test {
 protected:
  // Posted work runs only when the test asks for it, so build counts are compared after this call.
  // It also runs tasks that other tasks post, which carries a change through a whole chain.
  void settle() { executor.runUntilIdle(); }
  // A fixture member outlives the containers that are local to a test body, so they can refer to
  // it until they are destroyed.
  ManualExecutor executor;
};

// A chain: counter -> doubled -> label, with rebuild counts per step.
TEST_F(StateTest, WatchChainRebuildsOnlyOnChange) {
  NotifierProvider<IntNotifier> counter("counter");
  std::map<std::string, int> builds;
  Provider<int> doubled("doubled", [&](Ref ref) {
    ++builds["doubled"];
    return ref.watch(counter) * 2;
  });
  // Takes the same input as doubled, so one change of counter reaches label along two paths.
  Provider<int> parity("parity", [&](Ref ref) {
    ++builds["parity"];
    return ref.watch(counter) % 2;
  });
  Provider<std::string> label("label", [&](Ref ref) {
    ++builds["label"];
    return std::to_string(ref.watch(doubled)) + "/" + std::to_string(ref.watch(parity));
  });
  ProviderContainer c(executor);
  std::vector<std::string> heard;
  auto sub = c.listen(label, [&](const std::string& v) { heard.push_back(v); });

  struct Step {
    int set;
    int doubledBuilds, parityBuilds, labelBuilds;
    std::string label;
  };
  // Counts are totals and include the first build, made by listen: 2 in the first row means one
  // rebuild. Setting 3 moves doubled from 2 to 6 while 3 % 2 stays 1, so label rebuilds because of
  // doubled alone.
  const std::vector<Step> steps = {
      {1, 2, 2, 2, "2/1"},  // both inputs change; label rebuilds once
      {1, 2, 2, 2, "2/1"},  // same value: nothing rebuilds
      {3, 3, 3, 3, "6/1"},  // parity rebuilds to an equal value
      {5, 4, 4, 4, "10/1"},
      {6, 5, 5, 5, "12/0"},
  };
  EXPECT_EQ(c.read(label), "0/0");
  for (const auto& s : steps) {
    c.readNotifier(counter).set(s.set);
    settle();
    EXPECT_EQ(builds["doubled"], s.doubledBuilds) << "set " << s.set;
    EXPECT_EQ(builds["parity"], s.parityBuilds) << "set " << s.set;
    EXPECT_EQ(builds["label"], s.labelBuilds) << "set " << s.set;
    EXPECT_EQ(c.read(label), s.label);
  }
  // Five steps give four entries, since the second set of 1 changes nothing. "0/0" is absent
  // because listen reports later changes, not the value found at subscription.
  EXPECT_EQ(heard, (std::vector<std::string>{"2/1", "6/1", "10/1", "12/0"}));
}

TEST_F(StateTest, DependenciesAreCollectedAfreshAtEachBuild) {
  NotifierProvider<IntNotifier> useLeft("useLeft");
  NotifierProvider<IntNotifier> left("left");
  NotifierProvider<IntNotifier> right("right");
  int builds = 0;
  Provider<int> chosen("chosen", [&](Ref ref) {
    ++builds;
    // Only the branch taken calls watch, so a build depends on useLeft and on one of the two
    // sides.
    return ref.watch(useLeft) ? ref.watch(left) : ref.watch(right);
  });
  ProviderContainer c(executor);
  auto sub = c.listen(chosen, [](const int&) {});
  EXPECT_EQ(builds, 1);

  struct Step {
    const NotifierProvider<IntNotifier>* target;
    int value;
    int builds;
    int chosen;
  };
  // The third row answers 5 because left was set in the first row, when chosen did not watch it.
  // From then on a change of right leaves the count at 3.
  const std::vector<Step> steps = {
      {&left, 5, 1, 0},     // not watched while right is chosen
      {&right, 7, 2, 7},
      {&useLeft, 1, 3, 5},  // switches to left
      {&right, 8, 3, 5},    // right no longer watched
      {&left, 9, 4, 9},
  };
  for (const auto& s : steps) {
    c.readNotifier(*s.target).set(s.value);
    settle();
    EXPECT_EQ(builds, s.builds);
    EXPECT_EQ(c.read(chosen), s.chosen);
  }
}

TEST_F(StateTest, UnwatchedProvidersRebuildAtNextUse) {
  NotifierProvider<IntNotifier> counter("counter");
  int builds = 0;
  Provider<int> lazy("lazy", [&](Ref ref) {
    ++builds;
    return ref.watch(counter) + 100;
  });
  ProviderContainer c(executor);
  EXPECT_EQ(builds, 0);  // created at first use only
  EXPECT_EQ(c.read(lazy), 100);
  c.invalidate(lazy);
  settle();
  EXPECT_EQ(builds, 1);  // nobody listens: waits for its next use
  EXPECT_EQ(c.read(lazy), 100);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(c.read(lazy), 100);
  EXPECT_EQ(builds, 2);  // kept, not rebuilt per read
}

TEST_F(StateTest, FamilyInvalidation) {
  std::map<std::string, int> builds;
  // The build count is part of the value, so "a3" proves that the third build of member a produced
  // it. The coroutine awaits nothing and is finished by the time listen returns.
  FutureProviderFamily<std::string, std::string> upper(
      "upper", [&](Ref, std::string arg) -> Task<std::string> {
        ++builds[arg];
        co_return arg + std::to_string(builds[arg]);
      });
  NotifierProvider<IntNotifier> other("other");
  ProviderContainer c(executor);
  auto a = c.listen(upper("a"), [](const AsyncValue<std::string>&) {});
  auto b = c.listen(upper("b"), [](const AsyncValue<std::string>&) {});
  // Each upper("a") is a new Member object, but elements are found by family and argument, so this
  // reads the element that listen built.
  EXPECT_EQ(describe(c.read(upper("a"))), "data:a1");
  EXPECT_EQ(describe(c.read(upper("b"))), "data:b1");

  struct Step {
    std::function<void()> act;
    int aBuilds, bBuilds;
  };
  const std::vector<Step> steps = {
      {[&] { c.invalidate(upper("a")); }, 2, 1},  // one member
      {[&] { c.invalidate(upper); }, 3, 2},       // the whole family
      {[&] { c.invalidate(other); }, 3, 2},       // an unrelated provider
      {[&] { c.invalidate(upper("never-built")); }, 3, 2},
  };
  for (const auto& s : steps) {
    s.act();
    settle();
    EXPECT_EQ(builds["a"], s.aBuilds);
    EXPECT_EQ(builds["b"], s.bBuilds);
  }
  // Uses count() because operator[] would insert the key. Invalidating a member that was never
  // used must not build it.
  EXPECT_EQ(builds.count("never-built"), 0u);
  EXPECT_EQ(describe(c.read(upper("a"))), "data:a3");
}

TEST_F(StateTest, ReadingDuringRefreshAndReloadKeepsEarlierData) {
  Loads loads;
  NotifierProvider<IntNotifier> input("input");
  FutureProvider<std::string> list("list", [&](Ref ref) -> Task<std::string> {
    // The input is read before the await and kept in n, so the result carries the value seen when
    // the build started: 0 for the first three builds, 4 for the last.
    int n = ref.watch(input);
    std::string v = co_await loads.next();
    co_return v + std::to_string(n);
  });
  ProviderContainer c(executor);
  std::vector<std::string> heard;
  auto sub = c.listen(list, [&](const AsyncValue<std::string>& v) { heard.push_back(describe(v)); });

  EXPECT_EQ(describe(c.read(list)), "loading");
  // Completing resumes the waiting build inside this call, so the next read sees the data without
  // settle().
  loads.complete(0, "x");
  EXPECT_EQ(describe(c.read(list)), "data:x0");

  c.invalidate(list);  // refresh: keeps data
  settle();
  EXPECT_EQ(describe(c.read(list)), "refreshing:x0");
  loads.fail(1, "offline");
  // The failure replaces the earlier data: x0 is gone, and the next refresh has only the error to
  // carry.
  EXPECT_EQ(describe(c.read(list)), "error!offline");

  c.invalidate(list);  // refresh after a failure keeps the error
  settle();
  EXPECT_EQ(describe(c.read(list)), "refreshing!offline");
  loads.complete(2, "y");

  c.readNotifier(input).set(4);  // reload: a watched value changed
  settle();
  EXPECT_EQ(describe(c.read(list)), "reloading:y0");
  loads.complete(3, "z");
  EXPECT_EQ(describe(c.read(list)), "data:z4");

  EXPECT_EQ(heard, (std::vector<std::string>{"data:x0", "refreshing:x0", "error!offline",
                                             "refreshing!offline", "data:y0", "reloading:y0",
                                             "data:z4"}));
}

TEST_F(StateTest, ErrorsPropagateThroughWatchers) {
  Loads loads;
  FutureProvider<std::string> source("source", [&](Ref) -> Task<std::string> {
    co_return co_await loads.next();
  });
  int derivedBuilds = 0;
  FutureProvider<std::string> derived("derived", [&](Ref ref) -> Task<std::string> {
    ++derivedBuilds;
    std::string v = co_await ref.watchFuture(source);
    co_return "[" + v + "]";
  });
  Provider<std::string> status("status", [&](Ref ref) {
    // Watches the value, so it rebuilds on every change of source's state, while derived watches
    // the future and rebuilds only when a new load starts or a value is set outside a load.
    auto v = ref.watch(source);
    return v.isError() ? "failed: " + v.errorMessage() : v.isLoading() ? "busy" : "ok";
  });
  ProviderContainer c(executor);
  auto s1 = c.listen(derived, [](const AsyncValue<std::string>&) {});
  auto s2 = c.listen(status, [](const std::string&) {});

  loads.fail(0, "HTTP 500");
  settle();
  EXPECT_EQ(describe(c.read(derived)), "error!HTTP 500");
  EXPECT_EQ(c.read(status), "failed: HTTP 500");
  EXPECT_EQ(derivedBuilds, 1);  // the failure itself is no new load

  c.invalidate(source);
  settle();
  // The refreshing state still holds the old error, yet status tests isError() first and must
  // answer "busy", so isError() has to be false while a load runs.
  EXPECT_EQ(c.read(status), "busy");
  EXPECT_EQ(derivedBuilds, 2);  // new load of source: derived waits for it
  loads.complete(1, "fine");
  settle();
  EXPECT_EQ(describe(c.read(derived)), "data:[fine]");
  EXPECT_EQ(c.read(status), "ok");
  EXPECT_EQ(derivedBuilds, 2);

  // A synchronous build that throws fails its readers with the same error.
  Provider<int> broken("broken", [](Ref) -> int { throw std::runtime_error("bad config"); });
  // Watching a provider whose build threw rethrows the stored exception inside this build, which
  // stores it in turn and hands it to the read.
  Provider<int> reader("reader", [&](Ref ref) { return ref.watch(broken) + 1; });
  EXPECT_THROW(c.read(reader), std::runtime_error);
}

TEST_F(StateTest, EqualValuesDoNotNotify) {
  NotifierProvider<IntNotifier> counter("counter");
  int dependentBuilds = 0;
  Provider<int> dependent("dependent", [&](Ref ref) {
    ++dependentBuilds;
    return ref.watch(counter);
  });
  ProviderContainer c(executor);
  std::vector<int> heard;
  auto sub = c.listen(counter, [&](const int& v) { heard.push_back(v); });
  auto dep = c.listen(dependent, [](const int&) {});

  // The value starts at 0, so the first set changes nothing. The real changes are 1, 2 and 1:
  // three calls of the listener, and four builds of dependent with its first one.
  for (int v : {0, 1, 1, 2, 2, 2, 1}) {
    c.readNotifier(counter).set(v);
    settle();
  }
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(dependentBuilds, 4);

  // Closing a subscription stops it; the other listeners stay.
  sub.close();
  c.readNotifier(counter).set(9);
  settle();
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(c.read(dependent), 9);
}

TEST_F(StateTest, StaleResultNeverOverwritesNewerBuild) {
  Loads loads;
  FutureProvider<std::string> list("list", [&](Ref) -> Task<std::string> {
    co_return co_await loads.next();
  });
  ProviderContainer c(executor);
  auto sub = c.listen(list, [](const AsyncValue<std::string>&) {});
  // Taken while build 0 is in flight. The element keeps one completer for the whole loading phase,
  // so build 1 taking over does not abandon this waiter.
  Task<std::string> firstWait = c.readFuture(list);

  struct Step {
    std::function<void()> act;
    std::string state;
  };
  // Each build remembers its generation, and a result whose generation is no longer current is
  // ignored, whether it is data or a failure. Builds 0 and 2 therefore finish without effect, and
  // the state comes from 1 and 3.
  const std::vector<Step> steps = {
      {[&] { c.invalidate(list); }, "loading"},               // build 1 starts, 0 in flight
      {[&] { loads.complete(1, "new"); }, "data:new"},
      {[&] { loads.complete(0, "old"); }, "data:new"},        // late result of build 0: dropped
      {[&] { c.invalidate(list); }, "refreshing:new"},        // build 2
      {[&] { c.invalidate(list); }, "refreshing:new"},        // build 3 supersedes 2
      {[&] { loads.fail(2, "stale failure"); }, "refreshing:new"},
      {[&] { loads.complete(3, "newest"); }, "data:newest"},
  };
  for (const auto& s : steps) {
    s.act();
    settle();
    EXPECT_EQ(describe(c.read(list)), s.state);
  }
  EXPECT_EQ(loads.builds(), 4u);
  // Whoever waited during the first load got the newer build's value.
  ASSERT_TRUE(firstWait.done());
  EXPECT_EQ(firstWait.get(), "new");
}

class ListNotifier : public AsyncNotifier<std::vector<std::string>> {
 public:
  explicit ListNotifier(Loads* loads) : loads_(loads) {}
  Task<std::vector<std::string>> build(Ref) override {
    std::string v = co_await loads_->next();
    co_return std::vector<std::string>{v};
  }
  // Waits for a load under way, then appends.
  Task<void> add(std::string item) {
    auto list = co_await future();
    list.push_back(std::move(item));
    // The load's completer is already cleared when this resumes, so set() stores the list and
    // tells watchers of the future too. That is why count builds again.
    setState(AsyncValue<std::vector<std::string>>::data(std::move(list)));
  }
  void clear() { setState(AsyncValue<std::vector<std::string>>::data({})); }

 private:
  Loads* loads_;
};

TEST_F(StateTest, NotifierOperationsWaitForTheLoadAndSetState) {
  Loads loads;
  // ListNotifier has no default constructor, so the provider's default factory cannot make it.
  AsyncNotifierProvider<ListNotifier> list("list", [&] { return std::make_unique<ListNotifier>(&loads); });
  int countBuilds = 0;
  FutureProvider<std::size_t> count("count", [&](Ref ref) -> Task<std::size_t> {
    ++countBuilds;
    co_return (co_await ref.watchFuture(list)).size();
  });
  ProviderContainer c(executor);
  auto sub = c.listen(count, [](const AsyncValue<std::size_t>&) {});

  Task<void> adding = c.readNotifier(list).add("b");
  EXPECT_FALSE(adding.done());  // waits for the first load
  loads.complete(0, "a");
  settle();
  ASSERT_TRUE(adding.done());
  EXPECT_EQ(*c.read(list).valueOrNull(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*c.read(count).valueOrNull(), 2u);

  // Setting the value while a reload runs ends that reload.
  c.invalidate(list);
  settle();
  EXPECT_TRUE(c.read(list).isLoading());
  // A load is under way, so this value is handed to its waiters: count's third build, started by
  // the reload, resumes with the empty list and gives 0. Result 1 arrives afterwards and is
  // dropped.
  c.readNotifier(list).clear();
  loads.complete(1, "late");
  settle();
  EXPECT_TRUE(c.read(list).valueOrNull()->empty());
  EXPECT_EQ(*c.read(count).valueOrNull(), 0u);
  // One build for the first load, one after add() and one for the reload. clear() adds none
  // because it ended a load that count was already waiting for.
  EXPECT_EQ(countBuilds, 3);

  // refresh answers the reloaded value.
  Task<std::vector<std::string>> refreshed = c.refresh(list);
  loads.complete(2, "fresh");
  ASSERT_TRUE(refreshed.done());
  EXPECT_EQ(refreshed.get(), std::vector<std::string>{"fresh"});
}

TEST_F(StateTest, SelfDependencyIsReportedNotOverflowed) {
  // The lambda needs the provider's address before the provider exists. The pointer is set before
  // the first read, and no build runs earlier.
  Provider<int>* selfPtr = nullptr;
  Provider<int> self("self", [&](Ref ref) { return ref.watch(*selfPtr) + 1; });
  selfPtr = &self;
  ProviderContainer c(executor);
  EXPECT_THROW(c.read(self), StateError);
}

TEST_F(StateTest, ContainerGoneWhileABuildWaits) {
  // Declared outside the inner scope so that it can be completed after the container has been
  // destroyed.
  Completer<std::string> outlives;
  bool resumed = false;
  FutureProvider<std::string> waiting("waiting", [&](Ref) -> Task<std::string> {
    std::string v = co_await outlives.task();
    resumed = true;
    co_return v;
  });
  Task<std::string> future;
  {
    // Locals are destroyed in reverse order: the subscription, then the container, then the
    // executor it uses.
    ManualExecutor ex;
    ProviderContainer c(ex);
    future = c.readFuture(waiting);
    auto sub = c.listen(waiting, [](const AsyncValue<std::string>&) {});
  }
  // The container and its notifier are gone: the build is dropped.
  outlives.Complete("too late");
  // The coroutine reaches resumed through its lambda's captures, and that lambda was owned by the
  // destroyed notifier. Resuming it would use a dead object, so it has to be dropped.
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(future.failed());  // its waiters learn that it was abandoned
}

}  // namespace
}  // namespace velmora::state
