/*
 * Exercises tasks and completers without any executor: completing or failing a source runs its
 * waiters inside that same call, so results can be checked on the next line. Two small coroutines
 * serve as waiters, one recording when it starts and resumes, the other throwing after its await.
 */
#include "platform/state/task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::state {
namespace {

Task<int> addOne(Task<int> input, std::vector<std::string>* trace) {
  trace->push_back("start");
  int v = co_await input;
  trace->push_back("resumed");
  co_return v + 1;
}

Task<void> failAfter(Task<int> input) {
  co_await input;
  throw std::runtime_error("boom");
}

TEST(Task, StartsAtOnceAndResumesWhenCompleted) {
  std::vector<std::string> trace;
  Completer<int> source;
  Task<int> first = addOne(source.task(), &trace);
  Task<int> second = addOne(source.task(), &trace);  // two waiters on one task
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "start"}));
  EXPECT_FALSE(first.done());

  // Both suspended coroutines resume in here, each with its own copy of 41, and return 42.
  source.Complete(41);
  EXPECT_TRUE(first.done());
  EXPECT_EQ(first.get(), 42);
  EXPECT_EQ(second.get(), 42);
  // Two "start" entries plus two "resumed" entries.
  EXPECT_EQ(trace.size(), 4u);

  // Awaiting a finished task does not suspend.
  Task<int> third = addOne(Task<int>::FromValue(1), &trace);
  EXPECT_EQ(third.get(), 2);
}

TEST(Task, FailuresTravelThroughAwaits) {
  std::vector<std::string> trace;
  Completer<int> source;
  Task<int> chained = addOne(source.task(), &trace);
  Task<void> thrower = failAfter(source.task());
  // One failure reaches both waiters. It is rethrown at their co_await, so addOne never records
  // "resumed" and failAfter never gets to its own throw.
  source.Fail(std::runtime_error("no network"));
  ASSERT_TRUE(chained.failed());
  EXPECT_EQ(describeError(chained.error()), "no network");
  EXPECT_THROW(chained.get(), std::runtime_error);

  Completer<int> ok;
  Task<void> t = failAfter(ok.task());
  ok.Complete(1);
  EXPECT_EQ(describeError(t.error()), "boom");
}

TEST(Task, AbandonedCompleterBreaksItsWaiters) {
  std::vector<std::string> trace;
  Task<int> waiting = [&] {
    Completer<int> dropped;
    // addOne has suspended by the time the lambda returns. Its task holds only the shared state,
    // not the completer, so leaving the scope destroys the last copy and breaks the wait.
    return addOne(dropped.task(), &trace);
  }();
  ASSERT_TRUE(waiting.failed());
  EXPECT_THROW(waiting.get(), BrokenPromise);
}

TEST(Task, ThenRunsOnceFinishedAndCompletingTwiceKeepsTheFirst) {
  Completer<std::string> c;
  std::vector<std::string> seen;
  c.task().then([&](const Task<std::string>& t) { seen.push_back(t.get()); });
  c.Complete("a");
  c.Complete("b");
  // The task is already finished, so this callback runs at once, and it sees "a" because the
  // second Complete was ignored.
  c.task().then([&](const Task<std::string>& t) { seen.push_back(t.get()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace velmora::state
