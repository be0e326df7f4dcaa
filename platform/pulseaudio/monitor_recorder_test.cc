// The recorder follows what the computer plays as its devices change: a
// headset plugged in and made the default, the headset pulled out while a
// microphone is present, its stream moved to the microphone by a mixer. It
// records the default sink's sound whichever sink that is, and never the
// microphone. On PulseAudio and PipeWire.
#include <chrono>
#include <mutex>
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
using velmora::test::PulseServer;

constexpr double kPlayedHz = 660;
constexpr double kMicrophoneHz = 880;

// Everything the recorder handed out, interleaved again.
class Recording {
 public:
  MonitorRecorder::Handler Handler() {
    return [this](const SoundBuffer& buffer) {
      std::lock_guard<std::mutex> guard(lock_);
      const float* planes = static_cast<const float*>(buffer.data);
      for (uint32_t t = 0; t < buffer.frame_count; ++t) {
        samples_.push_back(planes[t]);
        samples_.push_back(planes[buffer.frame_count + t]);
      }
    };
  }
  std::vector<float> Samples() const {
    std::lock_guard<std::mutex> guard(lock_);
    return samples_;
  }
  size_t Frames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return samples_.size() / 2;
  }

 private:
  mutable std::mutex lock_;
  std::vector<float> samples_;
};

class MonitorRecorderDevicesTest : public ::testing::TestWithParam<PulseServer::Kind> {
 protected:
  MonitorRecorderDevicesTest() : pulse_({"speakers"}, Options()) {}
  static PulseServer::Options Options() {
    PulseServer::Options options;
    options.kind = GetParam();
    return options;
  }
  // Plays 1 s of the tone on `sink` and answers how much of it the
  // recorder handed out. A new player's first tens of ms may go while
  // PipeWire links it on a busy machine; a recorder on the wrong source
  // hears none of it.
  double PlayAndHear(const std::string& sink) {
    const size_t from = recording_.Frames();
    EXPECT_TRUE(velmora::test::PlayToSink(sink, velmora::test::StereoTones(kPlayedHz, kPlayedHz,
                                                                           1.0)));
    std::this_thread::sleep_for(200ms);
    return velmora::test::HeardMs(recording_.Samples(), from);
  }

  // The index of the recorder's record stream on the server.
  std::string RecorderStream() const {
    const std::string list = pulse_.Pactl({"list", "source-outputs"});
    const size_t name = list.find("media.name = \"system sound\"");
    if (name == std::string::npos) return "";
    const std::string key = "Source Output #";
    const size_t at = list.rfind(key, name);
    if (at == std::string::npos) return "";
    const size_t end = list.find('\n', at);
    return list.substr(at + key.size(), end - at - key.size());
  }

  PulseServer pulse_;
  Recording recording_;
};

TEST_P(MonitorRecorderDevicesTest, FollowsTheDefaultSinkAndNeverRecordsTheMicrophone) {
  ASSERT_TRUE(pulse_.ok()) << pulse_.error();
  pulse_.UseInThisProcess();
  velmora::test::TestMicrophone microphone(pulse_, "microphone", kMicrophoneHz);
  ASSERT_TRUE(microphone.ok()) << microphone.error();
  velmora::test::LogCapture log;
  auto recorder = CreateMonitorRecorder();
  recorder->Start(recording_.Handler());
  ASSERT_TRUE(log.WaitFor("System sound capture started"));
  // PipeWire's graph may take its first tens of ms to run the new link.
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(PlayAndHear("speakers"), 900.0);

  // Plugged in: the headset becomes the default sink; the recorder records
  // it within about a second.
  const auto headset = velmora::test::AddNullSink(pulse_, "headset");
  ASSERT_TRUE(headset);
  ASSERT_TRUE(velmora::test::SetDefaultSink(pulse_, "headset"));
  ASSERT_TRUE(log.WaitFor("System sound capture records headset", 1500ms)) << log.Text();
  EXPECT_GE(PlayAndHear("headset"), 900.0);

  // Pulled out: the speakers are the default again, and a server would move
  // the recorder's stream to the microphone.
  ASSERT_TRUE(velmora::test::RemoveModule(pulse_, *headset));
  ASSERT_TRUE(log.WaitFor("System sound capture records speakers", 1500ms)) << log.Text();
  EXPECT_GE(PlayAndHear("speakers"), 900.0);
  // A mixer program moves the recorder's stream to the microphone: the
  // server refuses, or the recorder drops what comes and goes back to the
  // default sink's monitor.
  const std::string stream = RecorderStream();
  ASSERT_FALSE(stream.empty()) << pulse_.Pactl({"list", "source-outputs"});
  pulse_.Pactl({"move-source-output", stream, "microphone"});
  std::this_thread::sleep_for(1s);
  EXPECT_GE(PlayAndHear("speakers"), 900.0) << log.Text();
  // A while with only the microphone sounding.
  std::this_thread::sleep_for(500ms);
  recorder->Stop();

  const auto microphone_heard =
      velmora::test::MostOfTone(recording_.Samples(), kMicrophoneHz);
  EXPECT_LT(microphone_heard.amplitude, 0.02)
      << "the microphone was recorded at " << microphone_heard.at * 1000 / velmora::test::kTestRate
      << " ms\n" << log.Text();
  EXPECT_EQ(log.CountContaining("System sound capture lost"), 0) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Servers, MonitorRecorderDevicesTest,
                         ::testing::Values(PulseServer::Kind::kPulseAudio,
                                           PulseServer::Kind::kPipeWire),
                         velmora::test::PulseServerKindName());

}  // namespace
}  // namespace pulseaudio
