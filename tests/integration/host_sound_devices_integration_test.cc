// The host's sound while its user plugs and unplugs devices, between two
// real velmora_session processes over a real TLS mosquitto, on PulseAudio and
// on PipeWire's PulseAudio server. The host has a microphone (an 880 Hz
// source, its server's default source). After the session connected:
//  - a headset is plugged in and becomes the host's default sink;
//  - the headset, which the host recorded from the start, is pulled out, and
//    the old sink is the default again.
// Then, 3 s after connection, a 4 s 660 Hz tone plays on the host's default
// sink: at least 3.8 s of it must be heard on the viewer's sink, and nothing
// of the microphone, ever.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/integration/sound_session_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::PulseServer;
using velmora::test::ReadFile;
using velmora::test::Subprocess;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr double kToneHz = 660;
constexpr double kMicrophoneHz = 880;

enum class Change { kHeadsetPluggedIn, kHeadsetUnplugged };

struct Case {
  const char* name;
  PulseServer::Kind kind;
  Change change;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HostSoundDevicesTest
    : public velmora::test::SoundSessionFixture<::testing::TestWithParam<Case>> {
 protected:
  HostSoundDevicesTest() : SoundSessionFixture("host-sound-devices", Options(GetParam())) {}

  static PulseServer::Options Options(const Case& c) {
    PulseServer::Options options;
    options.kind = c.kind;
    return options;
  }

  std::string Logs() const {
    return SoundSessionFixture::Logs() + "--- server\n" + pulse_.Pactl({"list", "short", "sinks"}) +
           pulse_.Pactl({"list", "short", "sources"}) + pulse_.Pactl({"info"}) + pulse_.LogText();
  }

  std::unique_ptr<Subprocess> Start(bool viewer) { return StartSession(viewer, UnattendedToken()); }
};

TEST_P(HostSoundDevicesTest, TheToneOnTheNewDefaultSinkIsHeardAndTheMicrophoneNever) {
  const Case& c = GetParam();
  velmora::test::TestMicrophone microphone(pulse_, "host_microphone", kMicrophoneHz);
  ASSERT_TRUE(microphone.ok()) << microphone.error();
  std::optional<uint32_t> headset;
  if (c.change == Change::kHeadsetUnplugged) {
    // The headset is the host's default sink from the start.
    headset = velmora::test::AddNullSink(pulse_, "host_headset");
    ASSERT_TRUE(headset);
    ASSERT_TRUE(velmora::test::SetDefaultSink(pulse_, "host_headset"));
  }
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();
  // All the viewer plays from here on, the switch included.
  velmora::test::MonitorCapture viewer_sink("viewer_sink");

  std::string played_on = "host_sink";
  if (c.change == Change::kHeadsetPluggedIn) {
    ASSERT_TRUE(WaitFor(HostLog(), "System sound capture records host_sink")) << Logs();
    headset = velmora::test::AddNullSink(pulse_, "host_headset");
    ASSERT_TRUE(headset);
    ASSERT_TRUE(velmora::test::SetDefaultSink(pulse_, "host_headset"));
    played_on = "host_headset";
    ASSERT_TRUE(WaitFor(HostLog(), "System sound capture records host_headset", 1500ms)) << Logs();
  } else {
    ASSERT_TRUE(WaitFor(HostLog(), "System sound capture records host_headset")) << Logs();
    ASSERT_TRUE(velmora::test::RemoveModule(pulse_, *headset));
    ASSERT_EQ(velmora::test::DefaultSink(pulse_), "host_sink") << Logs();
    ASSERT_TRUE(WaitFor(HostLog(), "System sound capture records host_sink", 1500ms)) << Logs();
  }
  std::this_thread::sleep_until(connected + 3s);

  const auto tone = velmora::test::StereoTones(kToneHz, kToneHz, 4.0);
  std::string error;
  const auto played = PlayAndRecord(played_on, tone, 20, viewer_sink, &error);
  ASSERT_TRUE(played) << error;
  const auto& recorded = played->recorded;
  const double longest_hold_ms = played->longest_hold_ms;

  const double heard = velmora::test::HeardMs(recorded);
  std::printf("%s: %.0f ms of the 4000 ms tone heard\n", c.name, heard);
  // All but 200 ms, and but what the machine itself held a processor for.
  EXPECT_GE(heard, 3800.0 - longest_hold_ms)
      << "the longest hold of a processor: " << longest_hold_ms << " ms\n"
      << Logs();
  EXPECT_LE(heard, 4300.0) << "heard once, not repeated";
  const auto microphone_heard = velmora::test::MostOfTone(recorded, kMicrophoneHz);
  EXPECT_LT(microphone_heard.amplitude, 0.02)
      << "the host's microphone reached the viewer, "
      << microphone_heard.at * 1000 / velmora::test::kTestRate << " ms into the recording\n"
      << Logs();

  viewer->Stop();
  host->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    UsersDevices, HostSoundDevicesTest,
    ::testing::Values(
        Case{"HeadsetPluggedInPulseAudio", PulseServer::Kind::kPulseAudio,
             Change::kHeadsetPluggedIn},
        Case{"HeadsetUnpluggedPulseAudio", PulseServer::Kind::kPulseAudio,
             Change::kHeadsetUnplugged},
        Case{"HeadsetPluggedInPipeWire", PulseServer::Kind::kPipeWire, Change::kHeadsetPluggedIn},
        Case{"HeadsetUnpluggedPipeWire", PulseServer::Kind::kPipeWire, Change::kHeadsetUnplugged}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
