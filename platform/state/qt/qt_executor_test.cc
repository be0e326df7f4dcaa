/*
 * Runs the executor on a real Qt event loop, first alone with posts from a worker thread, then as
 * the engine behind a provider container. Each test ends its loop from inside the posted work, and
 * a five-second timer exits with code 1 instead, so a lost task fails the test rather than hanging
 * it.
 */
#include "platform/state/qt/qt_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>
#include <vector>

#include "platform/state/container.h"
#include "platform/state/provider.h"

namespace velmora::state {
namespace {

class CounterNotifier : public Notifier<int> {
 public:
  int build(Ref) override { return 0; }
  void increment() { setState(state() + 1); }
};

TEST(QtExecutor, RunsPostedWorkOnTheLoopThreadInOrder) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QtExecutor executor;
  std::vector<int> order;
  const auto loopThread = std::this_thread::get_id();
  bool onLoopThread = true;

  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      executor.post([&, i] {
        order.push_back(i);
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
      });
    }
    // The quit task is queued behind this one, so exec() returns 0 only if the loop survives the
    // exception.
    executor.post([] { throw std::runtime_error("kept inside the task"); });
    executor.post([] { QCoreApplication::quit(); });
  });
  // Joining before exec() means all five tasks are already queued, and the vector is touched by
  // the loop thread alone.
  worker.join();
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onLoopThread);
}

TEST(QtExecutor, DrivesProviderRebuilds) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  NotifierProvider<CounterNotifier> counter("counter");
  int doubledBuilds = 0;
  Provider<int> doubled("doubled", [&](Ref ref) {
    ++doubledBuilds;
    return ref.watch(counter) * 2;
  });
  QtExecutor executor;
  ProviderContainer container(executor);
  std::vector<int> seen;
  auto sub = container.listen(doubled, [&](const int& v) {
    seen.push_back(v);
    QCoreApplication::quit();
  });
  container.readNotifier(counter).increment();
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  // The initial 0 is not reported to the listener; after the increment the rebuild gives 1 * 2 =
  // 2.
  EXPECT_EQ(seen, std::vector<int>{2});
  EXPECT_EQ(doubledBuilds, 2);
}

}  // namespace
}  // namespace velmora::state
