// The host's system sound at the viewer's speakers: two real velmora_session
// processes over a real TLS mosquitto, each on its own null sink of a
// private PulseAudio server. A stereo signal (440 Hz left, 1000 Hz right)
// plays on the host's sink; the viewer's sink is recorded.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"
#include "tests/integration/sound_session_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::ToneAmplitude;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr size_t kRate = velmora::test::kTestRate;

std::string Token() {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(R"({"attended":false,"member_name":"Test Member"})") + "." +
         remoting::EncodeBase64Url("sig");
}

// The level of a tone over the 100 ms from `at`: the median of its amplitude
// in five 20 ms windows. The viewer's jitter buffer lengthens and shortens
// the sound by whole periods of the left channel; in the right channel that
// leaves a phase jump, which cancels the tone in the one window that holds it.
double ToneLevel(const std::vector<float>& recorded, int channel, double hz, size_t at) {
  std::vector<double> levels;
  for (size_t k = 0; k < 5; ++k) {
    levels.push_back(ToneAmplitude(recorded, channel, hz, at + k * kRate / 50, kRate / 50));
  }
  std::nth_element(levels.begin(), levels.begin() + 2, levels.end());
  return levels[2];
}

size_t Count(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

class SoundIntegrationTest : public velmora::test::SoundSessionFixture<::testing::Test> {
 protected:
  SoundIntegrationTest() : SoundSessionFixture("snd", {}) {}

  // Without `sound` the session's sound server is a socket nobody serves.
  std::unique_ptr<Subprocess> Start(bool viewer, bool sound = true) {
    if (sound) return StartSession(viewer, Token());
    return StartSession(viewer, Token(), {{"PULSE_SERVER", "unix:" + home_.File("no-sound-server")}});
  }
};

// The sound flows while the host's capture runs, which its video encoder
// starts: the full media path of both roles.
TEST_F(SoundIntegrationTest, StereoTonesReachTheViewersSinkInTheirChannelsWithoutGaps) {
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();

  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  std::this_thread::sleep_for(200ms);
  std::optional<velmora::test::ProcessorHoldWatch> holds;
  holds.emplace();
  ASSERT_TRUE(velmora::test::PlayToSink("host_sink", velmora::test::StereoTones(440, 1000, 6.0)));
  std::this_thread::sleep_for(500ms);
  viewer_sink.Stop();
  const double longest_hold_ms = holds->longest_ms();
  holds.reset();
  const auto recorded = viewer_sink.Samples();
  ASSERT_TRUE(viewer_sink.ok());

  const size_t onset = velmora::test::FirstSoundFrame(recorded, 0, 0);
  ASSERT_LT(onset + 5 * kRate, recorded.size() / 2) << "five seconds of sound after its onset";
  // Each tone in its own channel, the other channel free of it, over 100 ms
  // windows of the five seconds. A late packet makes the viewer's jitter
  // buffer conceal or stretch the sound, which dims the right channel's tone
  // for a moment (its timing follows the left channel): a few windows may be
  // dim, none may carry a tone in the wrong channel.
  size_t windows = 0, dim = 0;
  for (size_t at = onset + kRate / 10; at + kRate / 10 <= onset + 5 * kRate; at += kRate / 10) {
    SCOPED_TRACE("at " + std::to_string((at - onset) * 1000 / kRate) + " ms");
    ++windows;
    if (ToneLevel(recorded, 0, 440, at) < 0.3 || ToneLevel(recorded, 1, 1000, at) < 0.3) ++dim;
    ASSERT_LT(ToneLevel(recorded, 0, 1000, at), 0.05);
    ASSERT_LT(ToneLevel(recorded, 1, 440, at), 0.05);
  }
  EXPECT_LE(dim, windows / 10) << dim << " of " << windows << " windows without both tones";
  // No gap beyond 30 ms, nor beyond what the machine itself held a
  // processor for (a virtual machine's host may hold one for tens of ms)
  // and one 10 ms block.
  EXPECT_LE(velmora::test::LongestGapMs(recorded, onset, 5 * kRate),
            std::max(30.0, longest_hold_ms + 10))
      << "the longest hold of a processor: " << longest_hold_ms << " ms";

  viewer->Stop();
  host->Stop();
}

// The sound server crashes mid-session and is started again: both sides
// say so once each way, the session stays connected, and the host's tones
// are back on the viewer's sink within 3 s of the server's return.
TEST_F(SoundIntegrationTest, AfterTheSoundServerRestartsTheTonesComeBackWithin3s) {
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();

  pulse_.Kill();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture lost")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout lost")) << Logs();
  ASSERT_TRUE(pulse_.Restart()) << pulse_.error();
  const auto back = std::chrono::steady_clock::now();

  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  std::jthread player([] {
    velmora::test::PlayToSink("host_sink", velmora::test::StereoTones(440, 1000, 5.0));
  });
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture resumed", 10s)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout resumed", 10s)) << Logs();
  player.join();
  viewer_sink.Stop();
  const auto recorded = viewer_sink.Samples();
  ASSERT_TRUE(viewer_sink.ok());

  // The first 100 ms that carry both tones.
  size_t onset = recorded.size() / 2;
  for (size_t at = 0; at + kRate / 10 <= recorded.size() / 2; at += kRate / 100) {
    if (ToneLevel(recorded, 0, 440, at) > 0.3 && ToneLevel(recorded, 1, 1000, at) > 0.3) {
      onset = at;
      break;
    }
  }
  ASSERT_LT(onset, recorded.size() / 2) << "no tones after the restart\n" << Logs();
  const auto delay = viewer_sink.TimeOfFrame(onset) - back;
  EXPECT_LE(delay, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                       << " ms after the server's return";

  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(viewer->Running());
  for (const char* state : {"disconnected", "failed"}) {
    for (const auto& log : {HostLog(), ViewerLog()}) {
      EXPECT_EQ(ReadFile(log).find(std::string("Connection state changed: ") + state),
                std::string::npos);
    }
  }
  EXPECT_EQ(Count(ReadFile(HostLog()), "System sound capture lost"), 1u);
  EXPECT_EQ(Count(ReadFile(HostLog()), "System sound capture resumed"), 1u);
  EXPECT_EQ(Count(ReadFile(ViewerLog()), "Sound playout lost"), 1u);
  EXPECT_EQ(Count(ReadFile(ViewerLog()), "Sound playout resumed"), 1u);

  viewer->Stop();
  host->Stop();
}

// The host stops for 500 ms (every thread, its recorder's included): the
// sound that piled up meanwhile is dropped, not sent late, so the delay of
// the clicks is back to its level within 2 s.
TEST_F(SoundIntegrationTest, AfterA500msStallOfTheHostTheLatencyIsBackWithin2s) {
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();

  // Clicks every 250 ms for 9 s; the stall comes 4 s in. The clicks start
  // after 8 s of silence: the viewer's jitter buffer weighs what it sees in
  // the first seconds of a session more, so that a pause then keeps it
  // long for a few seconds whatever the host does.
  velmora::test::ClickTrain train;
  train.count = 36;
  train.period = kRate / 4;
  train.lead = 8 * kRate;
  velmora::test::MonitorCapture host_sink("host_sink");
  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  std::this_thread::sleep_for(200ms);
  const auto samples = train.Samples();
  std::jthread player([&] { velmora::test::PlayToSink("host_sink", samples); });
  ASSERT_TRUE(WaitUntil(
      [&] { return host_sink.Samples().size() / 2 >= train.lead + 16 * train.period; }, 60s));
  ASSERT_TRUE(host->Signal(SIGSTOP));
  std::this_thread::sleep_for(500ms);
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(host->Signal(SIGCONT));
  player.join();
  std::this_thread::sleep_for(500ms);
  host_sink.Stop();
  viewer_sink.Stop();

  const auto clicks = velmora::test::ClickLatencies(host_sink, host_sink.Samples(), viewer_sink,
                                                    viewer_sink.Samples(), train);
  std::vector<double> before, after;
  size_t after_clicks = 0;
  std::string table;
  for (const auto& click : clicks) {
    const double at = std::chrono::duration<double>(click.on_host - resumed).count();
    table += std::to_string(at) + " s: " + (click.ms ? std::to_string(*click.ms) : "-") + "\n";
    if (at < -0.6 && click.ms) before.push_back(*click.ms);
    if (at >= 2.0) {
      ++after_clicks;
      if (click.ms) after.push_back(*click.ms);
    }
  }
  ASSERT_GE(before.size(), 8u) << table;
  ASSERT_GE(after_clicks, 8u) << table;
  // A busy machine may lose a click or delay one by a lot at any time; the
  // median tells the level. Sound that piled up and was sent late, or a
  // jitter buffer kept long, would put every later click hundreds of
  // milliseconds behind.
  EXPECT_GE(after.size() * 2, after_clicks) << "most clicks reach the viewer\n" << table;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
  };
  const double level = median(before);
  EXPECT_LE(median(after), level + 60) << "level " << level << " ms\n" << table;

  viewer->Stop();
  host->Stop();
}

// No sound server: each side says so once, and the session goes on with
// its picture.
TEST_F(SoundIntegrationTest, WithoutASoundServerTheSessionGoesOnSilently) {
  auto host = Start(false, false);
  auto viewer = Start(true, false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture unavailable")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout unavailable")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Creating video decoder")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Viewer input ready")) << Logs();
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(viewer->Running());
  for (const char* state : {"disconnected", "failed"}) {
    EXPECT_EQ(ReadFile(ViewerLog()).find(std::string("Connection state changed: ") + state),
              std::string::npos);
  }
  EXPECT_EQ(Count(ReadFile(HostLog()), "System sound capture unavailable"), 1u);
  EXPECT_EQ(Count(ReadFile(ViewerLog()), "Sound playout unavailable"), 1u);

  viewer->Stop();
  host->Stop();
}

}  // namespace
