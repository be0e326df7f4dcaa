// The host's system sound at the viewer's speakers: two real velmora_session
// processes over a real TLS mosquitto, each on its own null sink of a
// private PulseAudio server. A stereo signal (440 Hz left, 1000 Hz right)
// plays on the host's sink; the viewer's sink is recorded.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ExecutableDir;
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

class SoundIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(display_.ok()) << display_.error();
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    session_id_ = "snd-" + std::to_string(velmora::test::FreePort());
  }

  std::string Root() const { return velmora::test::SessionStorage(home_.path()); }
  std::string HostLog() const { return Root() + "/host_log.log"; }
  std::string ViewerLog() const { return Root() + "/client_log.log"; }
  bool WaitFor(const std::string& log, const std::string& text,
               std::chrono::milliseconds timeout = 30s) const {
    return WaitUntil(
        [&] {
          return std::filesystem::exists(log) && ReadFile(log).find(text) != std::string::npos;
        },
        timeout);
  }
  std::string Logs() const {
    return "--- host\n" + ReadFile(HostLog()) + ReadFile(home_.File("host.err")) + "--- viewer\n" +
           ReadFile(ViewerLog()) + ReadFile(home_.File("viewer.err"));
  }

  // The host plays on (and records the monitor of) the server's default
  // sink, "host_sink"; the viewer plays on "viewer_sink".
  std::unique_ptr<Subprocess> Start(bool viewer) {
    Subprocess::Options options;
    options.argv = {ExecutableDir() + "/velmora_session"};
    if (viewer) options.argv.push_back("--client");
    options.env = pulse_.Env(viewer ? "viewer_sink" : "");
    options.env.merge(velmora::test::SessionEnvironment(broker_, home_.path(), display_.display()));
    options.stdout_path = home_.File(viewer ? "viewer.out" : "host.out");
    options.stderr_path = home_.File(viewer ? "viewer.err" : "host.err");
    auto p = std::make_unique<Subprocess>(options);
    p->WriteStdin(session_id_ + '\x1f' + Token() + '\x1f' + "app" + '\x1f');
    p->CloseStdin();
    return p;
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay display_;
  velmora::test::PulseServer pulse_{{"host_sink", "viewer_sink"}};
  TempDir home_{"velmora-sound-home"};
  std::string session_id_;
};

// Needs the host's capture and video encoder factory and the viewer's video decoder
// factory in the default parts: the sound flows only while the capture runs,
// which the host's encoder starts. Enable once those are wired.
TEST_F(SoundIntegrationTest, DISABLED_StereoTonesReachTheViewersSinkInTheirChannelsWithoutGaps) {
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();

  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  std::this_thread::sleep_for(200ms);
  pulse_.UseInThisProcess();
  ASSERT_TRUE(velmora::test::PlayToSink("host_sink", velmora::test::StereoTones(440, 1000, 6.0)));
  std::this_thread::sleep_for(500ms);
  viewer_sink.Stop();
  const auto recorded = viewer_sink.Samples();
  ASSERT_TRUE(viewer_sink.ok());

  const size_t onset = velmora::test::FirstSoundFrame(recorded, 0, 0);
  ASSERT_LT(onset + 5 * kRate, recorded.size() / 2) << "five seconds of sound after its onset";
  // Both tones, each in its own channel, in every 100 ms of the five seconds.
  for (size_t at = onset + kRate / 10; at + kRate / 10 <= onset + 5 * kRate; at += kRate / 10) {
    SCOPED_TRACE("at " + std::to_string((at - onset) * 1000 / kRate) + " ms");
    ASSERT_GT(ToneAmplitude(recorded, 0, 440, at, kRate / 10), 0.3);
    ASSERT_GT(ToneAmplitude(recorded, 1, 1000, at, kRate / 10), 0.3);
    ASSERT_LT(ToneAmplitude(recorded, 0, 1000, at, kRate / 10), 0.05);
    ASSERT_LT(ToneAmplitude(recorded, 1, 440, at, kRate / 10), 0.05);
  }
  EXPECT_LE(velmora::test::LongestGapMs(recorded, onset, 5 * kRate), 30.0);

  viewer->Stop();
  host->Stop();
}

}  // namespace
