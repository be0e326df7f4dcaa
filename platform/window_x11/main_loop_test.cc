/*
 * Runs a separate MainLoop per test on the test's own thread, with no event source, so waiting
 * goes through the condition variable. Each test needs a fresh loop because termination is
 * permanent. The cases check task order and thread, and what becomes of tasks queued around
 * Terminate.
 */
#include "platform/window_x11/main_loop.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace window_x11 {
namespace {

TEST(MainLoopTest, RunsTasksFromAnyThreadInOrderOnTheLoopThread) {
  MainLoop loop;
  constexpr int kThreads = 4, kPerThread = 200;
  // Tasks of different posters interleave, so order is checked per poster.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::atomic<bool> wrong_thread{false};
  const auto loop_thread = std::this_thread::get_id();

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        loop.PostTask([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
          seen[t].push_back(i);  // only the loop thread touches `seen`
          // The 800th task (4 * 200) stops the loop, so none is left to be dropped.
          if (++done == kThreads * kPerThread) loop.Terminate();
        });
      }
    });
  }
  loop.Run();
  // A poster may still be inside its last PostTask, so it must finish before the loop is
  // destroyed.
  for (auto& p : posters) p.join();

  EXPECT_FALSE(wrong_thread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(MainLoopTest, TerminateFromAnotherThreadStopsTheLoop) {
  MainLoop loop;
  std::thread other([&] { loop.PostTask([&] { loop.Terminate(); }); });
  loop.Run();
  other.join();
}

TEST(MainLoopTest, TerminateBeforeRunReturnsAtOnceAndDropsQueuedTasks) {
  MainLoop loop;
  bool ran = false;
  loop.Terminate();
  loop.PostTask([&] { ran = true; });
  // Run checks for termination before it takes a task.
  loop.Run();
  EXPECT_FALSE(ran);
}

TEST(MainLoopTest, TasksAfterTheTerminatingTaskDoNotRun) {
  MainLoop loop;
  int ran = 0;
  loop.PostTask([&] { ++ran; loop.Terminate(); });
  loop.PostTask([&] { ++ran; });
  loop.Run();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace window_x11
