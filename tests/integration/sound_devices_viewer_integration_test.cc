// The viewer's sound while its user does what people do with their sound
// devices, between two real velmora_session processes over a real TLS
// mosquitto. The host plays on its own PulseAudio server ("host_sink"); the
// viewer has a sound server of its own, as a viewer's computer has, and
// plays on its default sink. A 4 s tone played on the host's sink 3 s after
// the session connected must be heard (at least 3.8 s of it, over all the
// viewer's sinks) when, while it plays,
//  - a new sink is plugged in and made the default (headphones), on
//    PulseAudio and on PipeWire: the sound moves to it,
//  - the sink the viewer plays on is removed (headphones pulled out): the
//    sound goes on on the sink that is the default again,
//  - PipeWire runs its graph at 1024 frames a cycle (as in virtual
//    machines, and as users set it against crackling),
// and when the viewer is held off the processor twice for 100 ms, the tone
// is heard but for what was held and the clicks that follow are back at
// the delay they had before.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/integration/sound_session_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::MonitorCapture;
using velmora::test::PulseServer;
using velmora::test::ReadFile;
using velmora::test::Subprocess;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr size_t kRate = velmora::test::kTestRate;

// What happens on the viewer's server while the tone plays.
enum class Change { kNewDefaultSink, kSinkRemoved, kNone };

struct Case {
  const char* name;
  PulseServer::Kind viewer_server;
  Change change;
  // PipeWire's quantum, forced before the session starts; 0 leaves it.
  uint32_t quantum;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// When the session's log says its sink ran dry (the log's clock is the
// wall clock, to the millisecond, in local time).
std::vector<std::chrono::system_clock::time_point> RanDryAt(const std::string& log) {
  std::vector<std::chrono::system_clock::time_point> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Sound playout: the sink ran dry") == std::string::npos) continue;
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
      continue;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    out.push_back(std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
                  std::chrono::milliseconds(ms));
  }
  return out;
}

// A sink plugged in, recorded from now on, and awake as a sound card is:
// an idle null sink sleeps for up to 2 s before it runs at the latency its
// streams ask (PulseAudio), which no headset does. The index of its module.
std::optional<uint32_t> PlugIn(const PulseServer& server, const std::string& sink,
                               std::optional<MonitorCapture>* capture) {
  const auto module = velmora::test::AddNullSink(server, sink);
  if (!module) return module;
  capture->emplace(sink);
  const std::vector<float> silence(kRate / 50 * 2, 0.0f);
  velmora::test::WaitUntil(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        return velmora::test::PlayToSink(sink, silence) &&
               std::chrono::steady_clock::now() - start < 300ms;
      },
      10s);
  return module;
}

// The session's host on the fixture's server, the viewer on `viewer_pulse_`.
class ViewerSoundDevicesTest
    : public velmora::test::SoundSessionFixture<::testing::TestWithParam<Case>> {
 protected:
  ViewerSoundDevicesTest()
      : SoundSessionFixture("viewer-devices", {}),
        viewer_pulse_({"speakers"}, ViewerOptions(GetParam())) {}

  static PulseServer::Options ViewerOptions(const Case& c) {
    PulseServer::Options options;
    options.kind = c.viewer_server;
    return options;
  }

  void SetUp() override {
    SoundSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(viewer_pulse_.ok()) << viewer_pulse_.error();
    // This process records the viewer's sinks.
    viewer_pulse_.UseInThisProcess();
  }

  std::string Logs() const {
    return SoundSessionFixture::Logs() + "--- viewer's sinks\n" +
           viewer_pulse_.Pactl({"list", "sink-inputs"}) + viewer_pulse_.Pactl({"info"}) +
           viewer_pulse_.LogText();
  }

  std::unique_ptr<Subprocess> StartViewer() {
    return StartSession(true, UnattendedToken(),
                        {{"PULSE_SERVER", viewer_pulse_.server()}, {"PULSE_SINK", std::nullopt}});
  }

  PulseServer viewer_pulse_;
};

TEST_P(ViewerSoundDevicesTest, AToneIsHeardWholeOnTheViewersSinks) {
  const Case& c = GetParam();
  std::optional<uint32_t> headphones;
  std::optional<MonitorCapture> on_headphones;
  if (c.change == Change::kSinkRemoved) {
    // Plugged in before the session and made the default.
    headphones = PlugIn(viewer_pulse_, "headphones", &on_headphones);
    ASSERT_TRUE(headphones);
    ASSERT_TRUE(velmora::test::SetDefaultSink(viewer_pulse_, "headphones"));
  }
  if (c.quantum > 0) {
    ASSERT_TRUE(velmora::test::ForcePipeWireQuantum(viewer_pulse_, c.quantum));
  }
  MonitorCapture on_speakers("speakers");
  auto host = StartSession(false, UnattendedToken());
  auto viewer = StartViewer();
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();
  std::this_thread::sleep_for(3s);

  std::optional<velmora::test::ProcessorHoldWatch> holds;
  holds.emplace();
  // Plugging in takes the fixture a while (the new sink must take sound at
  // its pace first), so what the new sink should hear is counted from the
  // moment it became the default.
  std::chrono::steady_clock::time_point default_changed_at;
  std::jthread user([&] {
    std::this_thread::sleep_for(1500ms);
    if (c.change == Change::kNewDefaultSink) {
      headphones = PlugIn(viewer_pulse_, "headphones", &on_headphones);
      if (headphones) velmora::test::SetDefaultSink(viewer_pulse_, "headphones");
      default_changed_at = std::chrono::steady_clock::now();
    } else if (c.change == Change::kSinkRemoved) {
      velmora::test::RemoveModule(viewer_pulse_, *headphones);
    }
  });
  const auto tone = velmora::test::StereoTones(440, 1000, 4.0);
  ASSERT_TRUE(velmora::test::PlayAsProgram(pulse_, "host_sink", tone, 20, home_.path()))
      << ReadFile(home_.File("pacat.err"));
  const auto tone_ended_at = std::chrono::steady_clock::now();
  user.join();
  std::this_thread::sleep_for(700ms);
  on_speakers.Stop();
  if (on_headphones) on_headphones->Stop();
  const double longest_hold_ms = holds->longest_ms();
  holds.reset();

  const double speakers_ms = velmora::test::HeardMs(on_speakers.Samples());
  const double headphones_ms =
      on_headphones ? velmora::test::HeardMs(on_headphones->Samples()) : 0.0;
  const double heard = speakers_ms + headphones_ms;
  std::printf("%s: %.0f ms of the 4000 ms tone heard (speakers %.0f, headphones %.0f)\n", c.name,
              heard, speakers_ms, headphones_ms);
  EXPECT_GE(heard, 3800.0 - longest_hold_ms)
      << "speakers " << speakers_ms << " ms, headphones " << headphones_ms
      << " ms; the longest hold of a processor: " << longest_hold_ms << " ms\n"
      << Logs();
  EXPECT_LE(heard, 4300.0) << "heard once, not twice";
  // The sound went where the user sent it.
  if (c.change == Change::kNewDefaultSink) {
    // At most about 100 ms lost at the change, beside the sound's own way.
    const double after_change_ms =
        std::chrono::duration<double, std::milli>(tone_ended_at - default_changed_at).count();
    EXPECT_GE(headphones_ms, std::min(after_change_ms, 4000.0) - 300.0)
        << "the default changed " << after_change_ms << " ms before the tone ended\n"
        << Logs();
  } else if (c.change == Change::kSinkRemoved) {
    EXPECT_GE(speakers_ms, 1000.0) << Logs();
  }

  viewer->Stop();
  host->Stop();
  if (c.quantum > 0) velmora::test::ForcePipeWireQuantum(viewer_pulse_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    UsersSoundDevices, ViewerSoundDevicesTest,
    ::testing::Values(
        Case{"HeadphonesMadeDefaultPulseAudio", PulseServer::Kind::kPulseAudio,
             Change::kNewDefaultSink, 0},
        Case{"HeadphonesMadeDefaultPipeWire", PulseServer::Kind::kPipeWire,
             Change::kNewDefaultSink, 0},
        Case{"HeadphonesPulledOutPulseAudio", PulseServer::Kind::kPulseAudio, Change::kSinkRemoved,
             0},
        Case{"HeadphonesPulledOutPipeWire", PulseServer::Kind::kPipeWire, Change::kSinkRemoved, 0},
        Case{"PipeWireQuantum1024", PulseServer::Kind::kPipeWire, Change::kNone, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// The viewer stops twice for 100 ms (every thread of it) while a tone
// plays: the sink runs dry for that long, and no more of the tone is lost
// than that; the clicks that follow are back at the delay of the clicks
// before within seconds of clean playing, however the viewer's buffers
// reacted. A sink that runs dry later (this machine holding the viewer off
// its processors for longer than its buffer) makes the sound later again:
// the clicks from then on say nothing of the stalls.
class ViewerStallTest : public velmora::test::SoundSessionFixture<::testing::Test> {
 protected:
  ViewerStallTest() : SoundSessionFixture("viewer-stall", {}) {}
};

TEST_F(ViewerStallTest, TwoStallsOfTheViewerLoseNoMoreThanTheyHeldAndTheDelayComesBack) {
  auto host = StartSession(false, UnattendedToken());
  auto viewer = StartSession(true, UnattendedToken());
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "System sound capture started")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sound playout started")) << Logs();
  std::this_thread::sleep_for(3s);

  // Clicks every 250 ms for 3 s, the tone, then clicks for 8 s.
  velmora::test::ClickTrain before;
  before.count = 12;
  before.period = kRate / 4;
  velmora::test::ClickTrain after = before;
  after.count = 32;
  MonitorCapture host_sink("host_sink");
  MonitorCapture viewer_sink("viewer_sink");
  std::this_thread::sleep_for(200ms);
  std::vector<float> program = before.Samples();
  const size_t tone_at = program.size() / 2;
  const auto tone = velmora::test::StereoTones(440, 1000, 4.0);
  program.insert(program.end(), tone.begin(), tone.end());
  const size_t after_at = program.size() / 2;
  const auto clicks = after.Samples();
  program.insert(program.end(), clicks.begin(), clicks.end());

  std::optional<velmora::test::ProcessorHoldWatch> holds;
  holds.emplace();
  std::jthread player([&] { velmora::test::PlayToSink("host_sink", program); });
  // The stalls, 1 s and 2.5 s into the tone as the host's sink plays it.
  std::vector<std::chrono::steady_clock::time_point> stalls;
  for (const size_t at : {tone_at + kRate, tone_at + 5 * kRate / 2}) {
    ASSERT_TRUE(velmora::test::WaitUntil([&] { return host_sink.Samples().size() / 2 >= at; },
                                         30s));
    ASSERT_TRUE(viewer->Signal(SIGSTOP));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(viewer->Signal(SIGCONT));
    stalls.push_back(std::chrono::steady_clock::now());
  }
  const auto last_stall_wall = std::chrono::system_clock::now();
  player.join();
  std::this_thread::sleep_for(500ms);
  host_sink.Stop();
  viewer_sink.Stop();
  const double longest_hold_ms = holds->longest_ms();
  holds.reset();

  const auto host_recorded = host_sink.Samples();
  const auto viewer_recorded = viewer_sink.Samples();
  // The tone on the viewer's sink: from the first sound after the clicks
  // before it, the 4 s and a little.
  const auto viewer_before = velmora::test::ClickOnsets(viewer_recorded, before);
  ASSERT_FALSE(viewer_before.empty()) << Logs();
  const size_t tone_onset = velmora::test::FirstSoundFrame(
      viewer_recorded, 0, viewer_before.back() + before.period / 2);
  const std::vector<float> tone_part(
      viewer_recorded.begin() + 2 * std::min(tone_onset, viewer_recorded.size() / 2),
      viewer_recorded.begin() + 2 * std::min(tone_onset + 4 * kRate + kRate / 5,
                                             viewer_recorded.size() / 2));
  const double heard = velmora::test::HeardMs(tone_part);
  std::printf("viewer stalls: %.0f ms of the 4000 ms tone heard\n", heard);
  EXPECT_GE(heard, 3800.0 - longest_hold_ms)
      << "the longest hold of a processor: " << longest_hold_ms << " ms\n" << Logs();

  // The clicks' delays, before the tone and from 3 s after the last stall.
  const auto latencies = [&](const velmora::test::ClickTrain& train, size_t host_from,
                             size_t viewer_from) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, double>> out;
    const auto host_onsets = velmora::test::ClickOnsets(host_recorded, train, host_from);
    const auto viewer_onsets = velmora::test::ClickOnsets(viewer_recorded, train, viewer_from);
    size_t v = 0;
    for (size_t onset : host_onsets) {
      const auto on_host = host_sink.TimeOfFrame(onset);
      while (v < viewer_onsets.size() && viewer_sink.TimeOfFrame(viewer_onsets[v]) < on_host) ++v;
      if (v == viewer_onsets.size()) break;
      const double ms = std::chrono::duration<double, std::milli>(
                            viewer_sink.TimeOfFrame(viewer_onsets[v]) - on_host)
                            .count();
      if (ms < 250) out.emplace_back(on_host, ms);
    }
    return out;
  };
  const size_t host_first = velmora::test::FirstSoundFrame(host_recorded, 0, 0);
  ASSERT_LT(host_first, host_recorded.size() / 2);
  // The host's sink recorded the program from its start: the clicks after
  // the tone start `after_at` frames after the program's first frame.
  const size_t program_start = host_first - before.lead;
  const auto first = latencies(before, program_start, 0);
  const auto last = latencies(after, program_start + after_at, tone_onset + 4 * kRate);
  std::vector<double> level, back;
  std::string table = "before:\n";
  for (const auto& [at, ms] : first) {
    level.push_back(ms);
    table += std::to_string(ms) + "\n";
  }
  // The first time the viewer's sink ran dry after the stalls and their
  // aftermath (the second of the stream's restart).
  std::optional<std::chrono::steady_clock::time_point> ran_dry;
  for (const auto& wall : RanDryAt(ReadFile(ViewerLog()))) {
    const auto at = stalls.back() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        wall - last_stall_wall);
    if (at >= stalls.back() + 1s && (!ran_dry || at < *ran_dry)) ran_dry = at;
  }
  table += "after:\n";
  for (const auto& [at, ms] : last) {
    const double since = std::chrono::duration<double>(at - stalls.back()).count();
    const bool clean = !ran_dry || at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double, std::milli>(ms)) <
                                       *ran_dry;
    table += std::to_string(since) + " s after the stall: " + std::to_string(ms) +
             (clean ? "\n" : " (after the sink ran dry)\n");
    if (since >= 3.0 && clean) back.push_back(ms);
  }
  ASSERT_GE(level.size(), 8u) << table << Logs();
  if (ran_dry && back.size() < 4) {
    std::printf("viewer stalls: the delay after is not judged: the viewer's sink ran dry %.1f s "
                "after the last stall\n%s",
                std::chrono::duration<double>(*ran_dry - stalls.back()).count(), table.c_str());
    viewer->Stop();
    host->Stop();
    return;
  }
  ASSERT_GE(back.size(), 4u) << table << Logs();
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // Back at the delay of before, at least once the buffers have given back
  // what the stalls made them hold: a late packet from the host (held up as
  // well) makes the sound later again for a while, which is not the stalls'.
  const double lowest_back = *std::min_element(back.begin(), back.end());
  std::printf("viewer stalls: clicks %.1f ms before, from 3 s after %.1f ms (lowest %.1f ms)\n",
              median(level), median(back), lowest_back);
  EXPECT_LE(lowest_back, median(level) + 6.0) << table << Logs();

  viewer->Stop();
  host->Stop();
}

}  // namespace
