// The host's sound path without WebRTC: the default sink's monitor, recorded
// by the PulseAudio producer inside a capture stream, through the capture's
// audio handler into the audio source's 10 ms blocks.
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/make_ref_counted.h"
#include "platform/pulseaudio/system_sound_producer.h"
#include "platform/screen_capture/fake_screen_capture.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_osx.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
namespace sck = screen_capture;

class NoCursor : public CursorVisibilityObserver {
 public:
  void OnCursorVisibilityChanged(bool) override {}
  void OnDesktopSizeChanged() override {}
};

class InterleavedSink : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    std::lock_guard<std::mutex> guard(lock);
    ok = ok && bits == 16 && rate == 48000 && channels == 2 && frames == 480;
    const auto* s = static_cast<const int16_t*>(data);
    for (size_t i = 0; i < frames * channels; ++i) samples.push_back(s[i] / 32767.0f);
  }
  std::mutex lock;
  bool ok = true;
  std::vector<float> samples;
};

TEST(HostSoundPathTest, TheDefaultSinksSoundReachesTheAudioSourceWhileTheCaptureRuns) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  pulseaudio::InstallSystemSoundProducer();
  sck::FakeCapture fake;
  // The fake stream's own sine is dropped by the capture: only the
  // producer's sound gets through.
  fake.SetAudioFormat({sck::kAudioFormatFlagIsFloat, 32, false, false});
  NoCursor cursor;
  auto capture = std::make_shared<VideoCaptureSCK>(&cursor);
  auto source = rtc::make_ref_counted<AudioCaptureOSX>(capture);
  InterleavedSink sink;
  source->AddSink(&sink);

  velmora::test::LogCapture log;
  video_buffers::PixelBuffer* image = nullptr;
  capture->Capture(&image);  // the first pull starts the stream and its sound
  ASSERT_TRUE(log.WaitFor("System sound capture started"));
  ASSERT_TRUE(velmora::test::PlayToSink("speakers", velmora::test::StereoTones(440, 1000, 1.0)));
  capture->Release();
  EXPECT_TRUE(log.Has("System sound capture stopped"));
  source->RemoveSink(&sink);

  std::lock_guard<std::mutex> guard(sink.lock);
  EXPECT_TRUE(sink.ok);
  double best = 0;
  size_t at = 0;
  for (size_t begin = 0; begin + 4800 <= sink.samples.size() / 2; begin += 2400) {
    const double a = velmora::test::ToneAmplitude(sink.samples, 0, 440, begin, 4800);
    if (a > best) best = a, at = begin;
  }
  EXPECT_NEAR(best, 0.5, 0.05);
  EXPECT_NEAR(velmora::test::ToneAmplitude(sink.samples, 1, 1000, at, 4800), 0.5, 0.05);
  EXPECT_LT(velmora::test::ToneAmplitude(sink.samples, 0, 1000, at, 4800), 0.02);
  sck::SetAudioProducerFactory(nullptr);
}

}  // namespace
}  // namespace remoting
