// The viewer's playout stream against real servers: a PipeWire quantum of
// 1024 frames, a suspended sink, and headphones plugged in and pulled out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pulseaudio/pulse_audio.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::test::PulseServer;
using velmora::test::WaitUntil;

constexpr size_t kBlock = 480;

// 10 ms of a 440 Hz tone at amplitude 0.5 on both channels, from frame `at`.
std::vector<int16_t> ToneBlock(size_t at) {
  std::vector<int16_t> block(kBlock * 2);
  for (size_t i = 0; i < kBlock; ++i) {
    const double x = 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(at + i) / 48000);
    block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(std::lrint(x * 32767));
  }
  return block;
}

// Plays the tone as the viewer's playout does: each block when the stream
// is down to the mark (10 ms, or above what the sink takes at once), for
// `duration` or until the stream says it is stuck. The last wait's outcome.
PlaybackStream::Level PlayAtTheMark(PlaybackStream* stream, Clock::duration duration,
                                    size_t* frame) {
  const auto end = Clock::now() + duration;
  PlaybackStream::Level level = PlaybackStream::Level::kAtMark;
  while (Clock::now() < end) {
    const uint64_t chunk = stream->SinkChunkUs();
    level = stream->WaitForLevel(std::max<uint64_t>(10000, chunk > 0 ? chunk + 3000 : 0));
    if (level != PlaybackStream::Level::kAtMark) return level;
    const auto block = ToneBlock(*frame);
    if (!stream->Write(block.data(), kBlock)) return PlaybackStream::Level::kFailed;
    *frame += kBlock;
  }
  return level;
}

// The name of the sink the only playback stream of the server plays on.
std::string SinkOfTheStream(const PulseServer& pulse) {
  std::istringstream inputs(pulse.Pactl({"list", "short", "sink-inputs"}));
  std::string input, sink;
  if (!(inputs >> input >> sink)) return "";
  std::istringstream sinks(pulse.Pactl({"list", "short", "sinks"}));
  for (std::string line; std::getline(sinks, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name && index == sink) return name;
  }
  return "";
}

// At 1024 frames a cycle PipeWire takes a cycle or nothing: the stream
// tells that it takes 21.3 ms at once, and played above that the tone
// plays without a gap.
TEST(PlayoutStreamTest, TellsWhatAPipeWireQuantumTakesAtOnceAndPlaysAboveIt) {
  PulseServer::Options options;
  options.kind = PulseServer::Kind::kPipeWire;
  PulseServer pulse({"speakers"}, options);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  ASSERT_TRUE(velmora::test::ForcePipeWireQuantum(pulse, 1024));
  velmora::test::MonitorCapture monitor("speakers");
  std::optional<velmora::test::ProcessorHoldWatch> holds;
  holds.emplace();
  std::string error;
  auto stream = OpenPlayoutStream("remote sound", 48000, 2, &error);
  ASSERT_NE(stream, nullptr) << error;
  size_t frame = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < 2s) {
    // Until it takes, the sink waits for more than the stream holds: one
    // more block each time it says so.
    if (PlayAtTheMark(stream.get(), 2s - (Clock::now() - start), &frame) ==
        PlaybackStream::Level::kStuck) {
      const auto block = ToneBlock(frame);
      ASSERT_TRUE(stream->Write(block.data(), kBlock));
      frame += kBlock;
    }
  }
  EXPECT_NEAR(stream->SinkChunkUs() / 1000.0, 1024 / 48.0, 0.6);
  stream.reset();
  std::this_thread::sleep_for(100ms);
  monitor.Stop();
  const double longest_hold_ms = holds->longest_ms();
  holds.reset();
  const auto recorded = monitor.Samples();
  const size_t first = velmora::test::FirstSoundFrame(recorded, 0, 0);
  ASSERT_LT(first + 48000, recorded.size() / 2) << "a second of sound at least";
  EXPECT_LE(velmora::test::LongestGapMs(recorded, first + 4800, 48000),
            std::max(30.0, longest_hold_ms + 10));
  velmora::test::ForcePipeWireQuantum(pulse, 0);
}

// A suspended sink takes nothing (the server drops what the stream held as
// it suspends): the wait says so at once rather than waiting for ever, and
// once the sink runs again it takes again; a flush empties what the stream
// held meanwhile.
TEST(PlayoutStreamTest, SaysWhenTheSinkTakesNothingAndTakesAgainAfterIt) {
  PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  std::string error;
  auto stream = OpenPlayoutStream("remote sound", 48000, 2, &error);
  ASSERT_NE(stream, nullptr) << error;
  size_t frame = 0;
  EXPECT_EQ(PlayAtTheMark(stream.get(), 500ms, &frame), PlaybackStream::Level::kAtMark);
  EXPECT_GT(stream->TakenUs(), 300000u);

  pulse.Pactl({"suspend-sink", "speakers", "1"});
  const auto suspended = Clock::now();
  EXPECT_EQ(PlayAtTheMark(stream.get(), 2s, &frame), PlaybackStream::Level::kStuck);
  EXPECT_LT(Clock::now() - suspended, 500ms) << "the wait ends soon";
  // Three blocks more, as the playout writes on while the sink may be
  // waiting for more: none is taken.
  for (int i = 0; i < 3; ++i) {
    const auto block = ToneBlock(frame);
    ASSERT_TRUE(stream->Write(block.data(), kBlock));
    frame += kBlock;
  }
  std::this_thread::sleep_for(100ms);
  const uint64_t taken = stream->TakenUs();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(stream->TakenUs(), taken + 2000) << "a suspended sink takes nothing";
  EXPECT_GE(stream->QueuedUs(), 20000u);

  pulse.Pactl({"suspend-sink", "speakers", "0"});
  EXPECT_TRUE(WaitUntil([&] { return stream->TakenUs() > taken + 5000; }, 2s));
  ASSERT_TRUE(stream->Flush());
  EXPECT_TRUE(WaitUntil([&] { return stream->QueuedUs() <= 1000; }, 1s));
  EXPECT_EQ(PlayAtTheMark(stream.get(), 300ms, &frame), PlaybackStream::Level::kAtMark);
  EXPECT_FALSE(stream->Failed());
}

// Headphones plugged in and made the default take the stream over; pulled
// out, the stream goes on on the sink that is the default again.
class PlayoutStreamDevicesTest : public ::testing::TestWithParam<PulseServer::Kind> {};

TEST_P(PlayoutStreamDevicesTest, FollowsTheDefaultSink) {
  PulseServer::Options options;
  options.kind = GetParam();
  PulseServer pulse({"speakers"}, options);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  velmora::test::LogCapture log;
  std::string error;
  auto stream = OpenPlayoutStream("remote sound", 48000, 2, &error);
  ASSERT_NE(stream, nullptr) << error;
  size_t frame = 0;
  std::atomic<bool> stop{false};
  std::thread player([&] {
    while (!stop && !stream->Failed()) {
      if (PlayAtTheMark(stream.get(), 100ms, &frame) == PlaybackStream::Level::kStuck) {
        // As the playout does while the sink takes nothing: on at the pace.
        std::this_thread::sleep_for(10ms);
      }
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return SinkOfTheStream(pulse) == "speakers"; }, 2s));

  const auto headphones = velmora::test::AddNullSink(pulse, "headphones");
  ASSERT_TRUE(headphones);
  ASSERT_TRUE(velmora::test::SetDefaultSink(pulse, "headphones"));
  EXPECT_TRUE(WaitUntil([&] { return SinkOfTheStream(pulse) == "headphones"; }, 2s))
      << SinkOfTheStream(pulse);
  EXPECT_TRUE(log.WaitFor("Sound playout follows the default sink headphones", 2s) ||
              log.Contains("Sound playout moved to headphones"));

  ASSERT_TRUE(velmora::test::RemoveModule(pulse, *headphones));
  EXPECT_TRUE(WaitUntil([&] { return SinkOfTheStream(pulse) == "speakers"; }, 2s))
      << SinkOfTheStream(pulse);
  EXPECT_FALSE(stream->Failed()) << stream->Error();
  stop = true;
  player.join();
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayoutStreamDevicesTest,
                         ::testing::Values(PulseServer::Kind::kPulseAudio,
                                           PulseServer::Kind::kPipeWire),
                         velmora::test::PulseServerKindName());

}  // namespace
}  // namespace pulseaudio
