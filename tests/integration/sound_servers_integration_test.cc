// The host's sound on the sound servers and sinks that users have, between
// two real velmora_session processes over a real TLS mosquitto: a 4 s
// stereo tone played on the host's sink by another program, 3 s after the
// session connected, must be heard whole on the viewer's sink
//  - with the viewer on a sink with a latency of its own (a pipe sink that
//    takes 21 ms at a time, as sound cards, Bluetooth and network sinks
//    have latencies of their own),
//  - on PipeWire's PulseAudio server,
//  - with the host's player asking 20 ms, 200 ms (a media player) or 2 s
//    (paplay's default) of latency of the host's sink, which no recorder
//    of the test keeps short.
#include <chrono>
#include <cstdio>
#include <ostream>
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
using velmora::test::PulseServer;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";

struct Case {
  const char* name;
  PulseServer::Kind kind;
  bool fixed_latency_viewer_sink;
  // What the host's player asks; 0: paplay's default buffer.
  uint32_t player_latency_ms;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SoundServersTest : public velmora::test::SoundSessionFixture<::testing::TestWithParam<Case>> {
 protected:
  SoundServersTest() : SoundSessionFixture("sound-servers", ServerOptions(GetParam())) {}

  static PulseServer::Options ServerOptions(const Case& c) {
    PulseServer::Options options;
    options.kind = c.kind;
    if (c.fixed_latency_viewer_sink) options.fixed_latency_sinks = {"viewer_sink"};
    // The host's sink runs at the latency its programs ask.
    options.sinks_without_keeper = {"host_sink"};
    return options;
  }

  std::string Logs() const {
    return SoundSessionFixture::Logs() + "--- sinks\n" + pulse_.Pactl({"list", "sinks"}) +
           pulse_.LogText();
  }

  std::unique_ptr<Subprocess> Start(bool viewer) { return StartSession(viewer, UnattendedToken()); }
};

TEST_P(SoundServersTest, AToneAfterConnectionIsHeardWholeOnTheViewer) {
  const Case& c = GetParam();
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();
  std::this_thread::sleep_for(3s);

  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  const auto tone = velmora::test::StereoTones(440, 1000, 4.0);
  std::string error;
  const auto played = PlayAndRecord("host_sink", tone, c.player_latency_ms, viewer_sink, &error);
  ASSERT_TRUE(played) << error;
  const auto& recorded = played->recorded;
  const double longest_hold_ms = played->longest_hold_ms;
  const double heard = velmora::test::HeardMs(recorded);
  // All but 100 ms, and but what the machine itself held a processor for:
  // the host drops what its sink hands over late after such a pause.
  EXPECT_GE(heard, 3900.0 - longest_hold_ms)
      << "the longest hold of a processor: " << longest_hold_ms << " ms\n" << Logs();
  std::printf("%s: %.0f ms of the 4000 ms tone heard\n", c.name, heard);
  // Heard once, not repeated.
  EXPECT_LE(heard, 4300.0);

  viewer->Stop();
  host->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    UsersSoundServers, SoundServersTest,
    ::testing::Values(Case{"PulseAudioPlayerAsks20ms", PulseServer::Kind::kPulseAudio, false, 20},
                      Case{"ViewerOnAFixedLatencySink", PulseServer::Kind::kPulseAudio, true, 20},
                      Case{"PipeWire", PulseServer::Kind::kPipeWire, false, 20},
                      Case{"PlayerAsks200ms", PulseServer::Kind::kPulseAudio, false, 200},
                      Case{"PlayerAsks2s", PulseServer::Kind::kPulseAudio, false, 2000},
                      Case{"PaplaysDefaultBuffer", PulseServer::Kind::kPulseAudio, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
