// The recorder's queue: what a stall, a late hand-out thread and a slightly
// slow sound clock leave to hand out.
#include "platform/pulseaudio/recorded_block_queue.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;
using Clock = RecordedBlockQueue::Clock;

constexpr size_t kSamples = 4;

// Each block is filled with its number, so what comes out names what got
// through.
class QueueTest : public ::testing::Test {
 protected:
  void Push(Clock::duration at) {
    const std::vector<float> block(kSamples, static_cast<float>(next_++));
    queue_.Push(block.data(), start_ + at);
  }
  // The next `count` blocks, all arriving at `at`.
  void PushBurst(int count, Clock::duration at) {
    for (int i = 0; i < count; ++i) Push(at);
  }
  // The numbers of the next `count` blocks handed out (each must wait).
  std::vector<int> PopAvailable(size_t count) {
    std::vector<int> out;
    std::vector<float> block;
    for (size_t i = 0; i < count; ++i) {
      if (!queue_.Pop(&block)) break;
      EXPECT_EQ(block.size(), kSamples);
      out.push_back(static_cast<int>(block[0]));
    }
    return out;
  }

  RecordedBlockQueue queue_{kSamples, 10ms, 30ms};
  const Clock::time_point start_ = Clock::now();
  int next_ = 0;
};

TEST_F(QueueTest, OnTimeBlocksPassInOrder) {
  std::vector<int> got;
  for (int i = 0; i < 100; ++i) {
    // A little jitter, always within the backlog.
    Push(i * 10ms + (i % 3) * 7ms);
    for (int n : PopAvailable(1)) got.push_back(n);
  }
  std::vector<int> all(100);
  for (int i = 0; i < 100; ++i) all[i] = i;
  EXPECT_EQ(got, all);
  EXPECT_EQ(queue_.dropped(), 0u);
}

// A 500 ms stall before this process saw the sound: the backlog arrives at
// once; only its last 30 ms are handed out, and the sound after it flows.
TEST_F(QueueTest, TheBacklogOfAStallIsDroppedButItsLast30Ms) {
  for (int i = 0; i < 10; ++i) {
    Push(i * 10ms);
    PopAvailable(1);
  }
  // Blocks 10..59 were recorded during 100..590 ms and arrive at 600 ms.
  PushBurst(50, 600ms);
  EXPECT_EQ(PopAvailable(3), (std::vector<int>{57, 58, 59}));
  EXPECT_EQ(queue_.dropped(), 47u);
  Push(600ms);  // block 60, on time
  EXPECT_EQ(PopAvailable(1), std::vector<int>{60});
  EXPECT_EQ(queue_.dropped(), 47u);
}

// The server lost 50 ms of sound (it keeps only a few fragments for a slow
// reader): the blocks after the loss come at their usual pace, each as late
// as the one before. After two of them the lateness is the new normal.
TEST_F(QueueTest, SoundLostBeforeTheQueueMovesTheClockNotTheHandOut) {
  for (int i = 0; i < 10; ++i) {
    Push(i * 10ms);
    PopAvailable(1);
  }
  std::vector<int> got;
  for (int i = 10; i < 40; ++i) {
    const uint64_t dropped = queue_.dropped();
    Push(i * 10ms + 50ms);
    if (queue_.dropped() == dropped) got.push_back(PopAvailable(1).at(0));
  }
  EXPECT_EQ(queue_.dropped(), 2u);
  ASSERT_EQ(got.size(), 28u);
  EXPECT_EQ(got.front(), 12);
  EXPECT_EQ(got.back(), 39);
}

// The hand-out thread stalls while the sound arrives on time: the oldest
// blocks give way, the newest 30 ms wait.
TEST_F(QueueTest, ALateHandOutFindsOnlyTheNewest30Ms) {
  for (int i = 0; i < 50; ++i) Push(i * 10ms);
  EXPECT_EQ(PopAvailable(3), (std::vector<int>{47, 48, 49}));
  EXPECT_EQ(queue_.dropped(), 47u);
}

// A sound clock 0.5% slower than this computer's: every block arrives a
// little later than the last; nothing is dropped over ten minutes.
TEST_F(QueueTest, ASlightlySlowSoundClockDropsNothing) {
  for (int i = 0; i < 60000; ++i) {
    Push(std::chrono::microseconds(i * 10050));
    ASSERT_EQ(PopAvailable(1).size(), 1u);
  }
  EXPECT_EQ(queue_.dropped(), 0u);
}

TEST_F(QueueTest, CloseAndShutdownEndAWaitingPop) {
  std::thread closer([this] {
    std::this_thread::sleep_for(20ms);
    queue_.Close("gone");
  });
  std::vector<float> block;
  EXPECT_FALSE(queue_.Pop(&block));
  closer.join();
  EXPECT_TRUE(queue_.closed());
  EXPECT_EQ(queue_.close_reason(), "gone");

  RecordedBlockQueue other(kSamples, 10ms, 30ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    other.Shutdown();
  });
  EXPECT_FALSE(other.Pop(&block));
  stopper.join();
  EXPECT_FALSE(other.closed());
}

}  // namespace
}  // namespace pulseaudio
