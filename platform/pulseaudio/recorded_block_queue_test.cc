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

// Blocks come late but at their pace, one by one or two at a time: sound
// was lost before the queue (the server keeps only a few fragments for a
// slow reader), or the sink mixes two blocks at a time. What comes is
// current: a loss of 50 ms moves the sound's clock at once and costs
// nothing more; a loss beyond a sink's chunk (150 ms) costs the 50 ms that
// prove the blocks come at their pace.
TEST_F(QueueTest, SoundLostBeforeTheQueueMovesTheClockNotTheHandOut) {
  struct Case {
    bool pairs;
    int lost_ms;
    uint64_t least_passed, most_passed;
  };
  for (const Case& c : std::vector<Case>{{false, 50, 50, 50}, {true, 50, 49, 50},
                                         {false, 150, 44, 46}, {true, 150, 44, 46}}) {
    SCOPED_TRACE(testing::Message() << (c.pairs ? "in pairs" : "one by one") << ", "
                                    << c.lost_ms << " ms lost");
    RecordedBlockQueue queue(kSamples, 10ms, 30ms);
    const std::vector<float> block(kSamples, 0.0f);
    std::vector<float> out;
    for (int i = 0; i < 10; ++i) {
      queue.Push(block.data(), start_ + i * 10ms);
      ASSERT_TRUE(queue.Pop(&out));
    }
    uint64_t passed = 0;
    for (int i = 10; i < 60; ++i) {
      const auto arrival =
          start_ + (c.pairs ? (i / 2 * 2 + 1) : i) * 10ms + std::chrono::milliseconds(c.lost_ms);
      const uint64_t dropped = queue.dropped();
      queue.Push(block.data(), arrival);
      if (queue.dropped() == dropped) {
        ++passed;
        ASSERT_TRUE(queue.Pop(&out));
      }
    }
    EXPECT_GE(passed, c.least_passed);
    EXPECT_LE(passed, c.most_passed);
  }
}

// A sink that mixes 60 ms at a time hands its monitor six blocks at once,
// every 60 ms: the first of each is 50 ms later than the last, and none is
// dropped.
TEST_F(QueueTest, ASinkThatMixesLargeChunksLosesNothing) {
  for (int chunk = 1; chunk <= 50; ++chunk) {
    // The hand-out thread takes each as it comes.
    for (int i = 0; i < 6; ++i) {
      Push(chunk * 60ms);
      ASSERT_EQ(PopAvailable(1).size(), 1u);
    }
  }
  EXPECT_EQ(queue_.dropped(), 0u);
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

// The recorder moves to another sink's monitor: 400 ms without sound, then
// the new sink's sound at its pace. With the clock started again nothing of
// it is dropped; without, its first 50 ms would look late.
TEST_F(QueueTest, AfterAClockRestartTheNewSourceIsOnTime) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "clock restarted" : "clock kept");
    RecordedBlockQueue queue(kSamples, 10ms, 30ms);
    const std::vector<float> block(kSamples, 0.0f);
    std::vector<float> out;
    for (int i = 0; i < 10; ++i) {
      queue.Push(block.data(), start_ + i * 10ms);
      ASSERT_TRUE(queue.Pop(&out));
    }
    if (restart) queue.RestartClock();
    for (int i = 0; i < 20; ++i) {
      const uint64_t dropped = queue.dropped();
      queue.Push(block.data(), start_ + 500ms + i * 10ms);
      if (queue.dropped() == dropped) {
        ASSERT_TRUE(queue.Pop(&out));
      }
    }
    if (restart) {
      EXPECT_EQ(queue.dropped(), 0u);
    } else {
      EXPECT_GE(queue.dropped(), 4u);
    }
  }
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
