// The recorder follows what the computer plays as its devices change: a
// headset plugged in and made the default, the headset pulled out while a
// microphone is present, its stream moved to the microphone by a mixer. It
// records the default sink's sound whichever sink that is, and never the
// microphone. On PulseAudio and PipeWire.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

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

// PipeWire at the quanta people run it at (a virtual machine, a player that
// asks much latency, a user against crackling): the sink's monitor hands a
// whole cycle at once, up to 85 ms at 4096 frames, and the recorder keeps
// all of it.
TEST(MonitorRecorderQuantumTest, RecordsTheWholeSoundAtLargePipeWireQuanta) {
  PulseServer::Options options;
  options.kind = PulseServer::Kind::kPipeWire;
  PulseServer pulse({"speakers"}, options);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  for (const uint32_t quantum : {1024u, 2048u, 4096u}) {
    SCOPED_TRACE(quantum);
    ASSERT_TRUE(velmora::test::ForcePipeWireQuantum(pulse, quantum));
    velmora::test::LogCapture log;
    Recording recording;
    auto recorder = CreateMonitorRecorder();
    recorder->Start(recording.Handler());
    ASSERT_TRUE(log.WaitFor("System sound capture records speakers")) << log.Text();
    std::this_thread::sleep_for(300ms);
    const size_t from = recording.Frames();
    ASSERT_TRUE(velmora::test::PlayToSink(
        "speakers", velmora::test::StereoTones(kPlayedHz, kPlayedHz, 2.0)));
    std::this_thread::sleep_for(300ms);
    recorder->Stop();
    const double heard = velmora::test::HeardMs(recording.Samples(), from);
    std::printf("quantum %u: %.0f ms of the 2000 ms tone recorded\n", quantum, heard);
    EXPECT_GE(heard, 1900.0) << log.Text();
    EXPECT_LE(heard, 2100.0) << "recorded once";
  }
  velmora::test::ForcePipeWireQuantum(pulse, 0);
}

// Record streams on a source of this process's own: a server keeps at most
// 256 on one source and refuses the next.
class SourceCrowd {
 public:
  SourceCrowd(const std::string& source, int count) {
    mainloop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "crowd");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        mainloop_);
    pa_threaded_mainloop_lock(mainloop_);
    pa_threaded_mainloop_start(mainloop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
      while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
             pa_context_get_state(context_) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_wait(mainloop_);
      }
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
    for (int i = 0; i < count && pa_context_get_state(context_) == PA_CONTEXT_READY; ++i) {
      pa_stream* stream = pa_stream_new(context_, "crowd", &spec, nullptr);
      if (!stream) break;
      pa_stream_connect_record(stream, source.c_str(), nullptr, PA_STREAM_NOFLAGS);
      streams_.push_back(stream);
    }
    pa_threaded_mainloop_unlock(mainloop_);
  }
  ~SourceCrowd() {
    Release(streams_.size());
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
  }
  // Whether every stream is on the source or refused; the refused ones go,
  // and what is left fills the source.
  bool Settled() {
    pa_threaded_mainloop_lock(mainloop_);
    const bool settled = std::all_of(streams_.begin(), streams_.end(), [](pa_stream* stream) {
      return pa_stream_get_state(stream) == PA_STREAM_READY ||
             !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
    });
    if (settled) {
      std::erase_if(streams_, [&](pa_stream* stream) {
        if (pa_stream_get_state(stream) == PA_STREAM_READY) return false;
        ++refused_;
        pa_stream_unref(stream);
        return true;
      });
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return settled;
  }
  int refused() const { return refused_; }
  void Release(size_t count) {
    pa_threaded_mainloop_lock(mainloop_);
    for (size_t i = 0; i < count && !streams_.empty(); ++i) {
      pa_stream_disconnect(streams_.back());
      pa_stream_unref(streams_.back());
      streams_.pop_back();
    }
    pa_threaded_mainloop_unlock(mainloop_);
  }

 private:
  pa_threaded_mainloop* mainloop_;
  pa_context* context_;
  std::vector<pa_stream*> streams_;
  int refused_ = 0;
};

// The server refuses the monitor's stream: the recorder says so once, with
// the server's reason, comes up all the same (recording nothing), tries
// again less and less often, and records once the server takes it.
TEST(MonitorRecorderRefusalTest, AMonitorTheServerRefusesIsSaidOnceAndTakenWhenItCan) {
  PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  // The fixture's own recorder keeps one place.
  SourceCrowd crowd("speakers.monitor", 256);
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return crowd.Settled(); }, 10s));
  ASSERT_GT(crowd.refused(), 0) << "the source is full";
  velmora::test::LogCapture log;
  Recording recording;
  auto recorder = CreateMonitorRecorder();
  const auto start = std::chrono::steady_clock::now();
  recorder->Start(recording.Handler());
  ASSERT_TRUE(log.WaitFor("System sound capture started", 3s)) << log.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << log.Text();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(log.CountContaining("System sound capture: speakers.monitor refused"), 1)
      << log.Text();
  EXPECT_EQ(log.CountContaining("Too large"), 1) << log.Text();
  EXPECT_EQ(log.CountContaining("does not answer"), 0) << log.Text();
  // Tried again a few times, not every 300 ms.
  const std::string server_log = pulse.LogText();
  size_t refused = 0;
  for (size_t at = server_log.find("too many outputs"); at != std::string::npos;
       at = server_log.find("too many outputs", at + 1)) {
    ++refused;
  }
  EXPECT_LE(refused, 6u) << server_log;

  crowd.Release(1);
  ASSERT_TRUE(log.WaitFor("System sound capture records speakers", 8s)) << log.Text();
  std::this_thread::sleep_for(200ms);
  const size_t from = recording.Frames();
  ASSERT_TRUE(velmora::test::PlayToSink("speakers",
                                        velmora::test::StereoTones(kPlayedHz, kPlayedHz, 1.0)));
  std::this_thread::sleep_for(200ms);
  recorder->Stop();
  EXPECT_GE(velmora::test::HeardMs(recording.Samples(), from), 900.0) << log.Text();
  EXPECT_EQ(log.CountContaining("System sound capture lost"), 0) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Servers, MonitorRecorderDevicesTest,
                         ::testing::Values(PulseServer::Kind::kPulseAudio,
                                           PulseServer::Kind::kPipeWire),
                         velmora::test::PulseServerKindName());

}  // namespace
}  // namespace pulseaudio
