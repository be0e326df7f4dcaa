// The recorder and the playback stream against a private PulseAudio server.
#include "platform/pulseaudio/pulse_audio.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pulseaudio/silent_server_for_test.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;
using velmora::test::ToneAmplitude;

TEST(PulseAudioTest, RecorderHandsOutPlanarFragmentsOfTheDefaultSinksSound) {
  velmora::test::PulseServer pulse({"speakers", "other"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();

  velmora::test::LogCapture log;
  std::mutex lock;
  std::vector<float> left, right;
  bool format_ok = true;
  auto recorder = CreateMonitorRecorder();
  // Fragments arrive on another thread than the test's, so the callback does no assertions itself:
  // it gathers the samples and one verdict under the lock, and the test judges them after Stop.
  recorder->Start([&](const SoundBuffer& buffer) {
    std::lock_guard<std::mutex> guard(lock);
    // The verdict is sticky: one fragment of another shape fails the test however many good ones
    // follow. A fragment is 480 frames, 10 ms at 48000 Hz, and holds 480 * 2 * 4 = 3840 bytes.
    format_ok = format_ok && buffer.frame_count == 480 && buffer.channel_count == 2 &&
                buffer.sample_rate == 48000 && buffer.bits_per_channel == 32 &&
                buffer.format_flags == (kFormatIsFloat | kFormatIsNonInterleaved) &&
                buffer.byte_count == 480 * 2 * sizeof(float);
    const float* planes = static_cast<const float*>(buffer.data);
    // Planar layout: floats 0 to 479 are the left channel and 480 to 959 the right, so the second
    // plane begins at frame_count.
    left.insert(left.end(), planes, planes + buffer.frame_count);
    right.insert(right.end(), planes + buffer.frame_count, planes + 2 * buffer.frame_count);
  });
  // Sound played before the capture has started would be missing from the recording, so nothing
  // plays until this line is logged.
  ASSERT_TRUE(log.WaitFor("System sound capture started"));
  // What plays on another sink is not recorded.
  ASSERT_TRUE(velmora::test::PlayToSink("other", velmora::test::StereoTones(300, 300, 0.5)));
  ASSERT_TRUE(velmora::test::PlayToSink("speakers", velmora::test::StereoTones(440, 1000, 1.0)));
  recorder->Stop();

  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(format_ok);
  // More than one second must have been recorded, which also guarantees that the window loops
  // below have something to measure.
  ASSERT_GT(left.size(), 48000u);
  std::vector<float> interleaved;
  // ToneAmplitude takes interleaved samples and a channel index, so frame i goes to positions 2 *
  // i and 2 * i + 1.
  for (size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(left[i]);
    interleaved.push_back(right[i]);
  }
  // Find the loudest 100 ms of the left channel: the tone.
  double best = 0;
  size_t at = 0;
  // The tone's place in the recording is not known beforehand. Windows of 4800 frames that advance
  // by 2400 overlap by half, so a long tone fills at least one: if it begins at frame 1000, the
  // window at 2400 lies wholly inside it.
  for (size_t begin = 0; begin + 4800 <= left.size(); begin += 2400) {
    const double a = ToneAmplitude(interleaved, 0, 440, begin, 4800);
    if (a > best) best = a, at = begin;
  }
  EXPECT_NEAR(best, 0.5, 0.05);
  // The right channel is measured in the window where the left one was loudest, as both tones
  // belong to the same sound. The two checks after it look there for each tone in the wrong
  // channel.
  EXPECT_NEAR(ToneAmplitude(interleaved, 1, 1000, at, 4800), 0.5, 0.05);
  EXPECT_LT(ToneAmplitude(interleaved, 0, 1000, at, 4800), 0.02) << "channels kept apart";
  EXPECT_LT(ToneAmplitude(interleaved, 1, 440, at, 4800), 0.02);
  double stray = 0;
  // The 300 Hz tone was played before the 440 Hz one, so the window at `at` could not show it; the
  // whole recording is searched instead.
  for (size_t begin = 0; begin + 4800 <= left.size(); begin += 2400) {
    stray = std::max(stray, ToneAmplitude(interleaved, 0, 300, begin, 4800));
  }
  EXPECT_LT(stray, 0.02) << "the other sink's sound";
}

TEST(PulseAudioTest, PlaybackStreamPlaysToTheDefaultSinkWithASmallBuffer) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  // The capture begins before the stream opens, so that it covers the stream's sound from its
  // first frame.
  velmora::test::MonitorCapture monitor("speakers");

  std::string error;
  auto stream = OpenPlaybackStream("remote sound", 48000, 2, 20, &error);
  ASSERT_NE(stream, nullptr) << error;
  const auto tones = velmora::test::StereoTones(440, 1000, 1.0);
  std::vector<int16_t> samples;
  // Scales to 16 bits and drops the fraction: 0.5 becomes 16383.
  for (float x : tones) samples.push_back(static_cast<int16_t>(x * 32767));
  uint64_t max_latency = 0;
  // Writes 480 frames, 10 ms, at a time. `frame` counts frames while `samples` holds two values
  // for each, hence the halved size and the doubled offset; a tail shorter than 480 frames is left
  // out.
  for (size_t frame = 0; frame + 480 <= samples.size() / 2; frame += 480) {
    ASSERT_TRUE(stream->Write(samples.data() + 2 * frame, 480));
    // Latency counts from the twelfth write on (frame 5280), once the stream has had 100 ms of
    // sound to settle.
    if (frame > 4800) max_latency = std::max(max_latency, stream->LatencyUs());
  }
  // What was written last is still on its way to the sink; stopping the monitor at once could cut
  // it off.
  std::this_thread::sleep_for(200ms);
  monitor.Stop();
  // A latency that was never reported would stay at 0 and pass the upper bound unnoticed.
  EXPECT_GT(max_latency, 0u);
  EXPECT_LT(max_latency, 40000u) << "the stream keeps a small buffer";

  const auto recorded = monitor.Samples();
  double best = 0;
  size_t at = 0;
  for (size_t begin = 0; begin + 4800 <= recorded.size() / 2; begin += 2400) {
    const double a = ToneAmplitude(recorded, 0, 440, begin, 4800);
    if (a > best) best = a, at = begin;
  }
  EXPECT_NEAR(best, 0.5, 0.05);
  EXPECT_NEAR(ToneAmplitude(recorded, 1, 1000, at, 4800), 0.5, 0.05);
}

// The server crashes and comes back: the recorder says so once each way
// and records the sound played after the return.
TEST(PulseAudioTest, RecorderConnectsAgainAfterTheServerRestarts) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  velmora::test::LogCapture log;
  std::mutex lock;
  std::vector<float> interleaved;
  auto recorder = CreateMonitorRecorder();
  recorder->Start([&](const SoundBuffer& buffer) {
    std::lock_guard<std::mutex> guard(lock);
    const float* planes = static_cast<const float*>(buffer.data);
    // Interleaves on arrival: frame t has its left sample at t and its right one at frame_count +
    // t.
    for (uint32_t t = 0; t < buffer.frame_count; ++t) {
      interleaved.push_back(planes[t]);
      interleaved.push_back(planes[buffer.frame_count + t]);
    }
  });
  ASSERT_TRUE(log.WaitFor("System sound capture started"));
  // Each step waits for the log line of the one before: the restart comes only after the loss was
  // noticed, otherwise there might be no loss to report.
  pulse.Kill();
  ASSERT_TRUE(log.WaitFor("System sound capture lost"));
  ASSERT_TRUE(pulse.Restart()) << pulse.error();
  ASSERT_TRUE(log.WaitFor("System sound capture resumed"));
  // The lambda limits the guard to this one reading. Held any longer, the lock would stall the
  // recorder's callback while the tone plays.
  const size_t resumed_at = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return interleaved.size() / 2;
  }();
  ASSERT_TRUE(velmora::test::PlayToSink("speakers", velmora::test::StereoTones(440, 1000, 1.0)));
  recorder->Stop();

  EXPECT_EQ(log.CountContaining("System sound capture lost"), 1);
  EXPECT_EQ(log.CountContaining("System sound capture resumed"), 1);
  std::lock_guard<std::mutex> guard(lock);
  double best = 0;
  // The search begins at the frame count taken after the return, so only sound recorded over the
  // new connection can satisfy it.
  for (size_t begin = resumed_at; begin + 4800 <= interleaved.size() / 2; begin += 2400) {
    best = std::max(best, ToneAmplitude(interleaved, 0, 440, begin, 4800));
  }
  EXPECT_NEAR(best, 0.5, 0.05);
}

// A playback stream whose server has gone fails its writes with a reason;
// a write that a suspended sink holds up ends when the stream is
// interrupted.
TEST(PulseAudioTest, PlaybackWritesFailWhenTheServerGoesAndEndOnInterrupt) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  std::string error;
  const std::vector<int16_t> silence(480 * 2, 0);

  auto held = OpenPlaybackStream("remote sound", 48000, 2, 20, &error);
  ASSERT_NE(held, nullptr) << error;
  pulse.Pactl({"suspend-sink", "speakers", "1"});
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    // The first writes may succeed while the stream's buffer has room; then one blocks. The loop
    // ends only when a write returns false.
    while (held->Write(silence.data(), 480)) {
    }
    returned = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(returned) << "the suspended sink takes nothing";
  // This has to come before the join, which would otherwise wait for a writer that the suspended
  // sink keeps blocked.
  held->Interrupt();
  writer.join();
  EXPECT_TRUE(returned);
  held.reset();
  pulse.Pactl({"suspend-sink", "speakers", "0"});

  auto stream = OpenPlaybackStream("remote sound", 48000, 2, 20, &error);
  ASSERT_NE(stream, nullptr) << error;
  // One write must succeed first, so that the later failure can be put down to the server's end.
  ASSERT_TRUE(stream->Write(silence.data(), 480));
  pulse.Kill();
  bool failed = false;
  // Writes may still be accepted until the loss is noticed, so the failure may come late. The
  // limit of 1000 writes, 10 s of sound, keeps the loop finite.
  for (int i = 0; i < 1000 && !failed; ++i) failed = !stream->Write(silence.data(), 480);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(stream->Error().empty());
}

// A server that takes the connection and then says nothing (a stopped one)
// does not hold up the stream's opening for ever.
TEST(PulseAudioTest, AServerThatDoesNotAnswerFailsTheOpening) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  ASSERT_TRUE(pulse.Signal(SIGSTOP));
  std::string error;
  EXPECT_EQ(OpenPlaybackStream("remote sound", 48000, 2, 20, &error), nullptr);
  // This is the text PulseLink gives when its 5 s deadline passes, so the test takes about that
  // long.
  EXPECT_EQ(error, "the sound server does not answer");
  ASSERT_TRUE(pulse.Signal(SIGCONT));
  // The same server, running again, accepts a new stream: the failed opening has no lasting
  // effect.
  EXPECT_NE(OpenPlaybackStream("remote sound", 48000, 2, 20, &error), nullptr) << error;
}

// Against a server that accepts and never answers (a hung one), a stop
// ends the recorder's connection at once, and a cancel ends an opening of
// the playback stream: neither waits for the server.
TEST(PulseAudioTest, StopAndCancelDoNotWaitForAServerThatNeverAnswers) {
  velmora::test::TempDir dir;
  testing::SilentServer server(dir.File("native"));
  ASSERT_TRUE(server.ok());
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  using Clock = std::chrono::steady_clock;
  {
    auto recorder = CreateMonitorRecorder();
    recorder->Start([](const SoundBuffer&) {});
    ASSERT_TRUE(velmora::test::WaitUntil([&] { return server.accepted() > 0; }));
    // Once the connection is accepted, the pause gives the recorder time to reach its wait for an
    // answer, the state that Stop has to break off.
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    recorder->Stop();
    // One second is well below the 5 s answer timeout, so a Stop that merely sat out the deadline
    // would fail here.
    EXPECT_LT(Clock::now() - start, 1s);
  }
  {
    auto cancel = std::make_shared<ServerWaitCancel>();
    // The recorder's connection is already counted, so the canceller waits for the number to grow
    // beyond this.
    const int before = server.accepted();
    // The opening blocks the test's own thread, so the cancel has to come from another one.
    std::thread stopper([&] {
      velmora::test::WaitUntil([&] { return server.accepted() > before; });
      std::this_thread::sleep_for(100ms);
      cancel->Cancel();
    });
    const auto start = Clock::now();
    std::string error;
    EXPECT_EQ(OpenPlaybackStream("remote sound", 48000, 2, 20, &error, cancel), nullptr);
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_LT(took, 1s);
    EXPECT_EQ(error, "stopped while waiting for the sound server");
    // Cancelled stays cancelled: a later opening fails at once too.
    EXPECT_EQ(OpenPlaybackStream("remote sound", 48000, 2, 20, &error, cancel), nullptr);
  }
  unsetenv("PULSE_SERVER");
}

TEST(PulseAudioTest, WithoutAServerOneLineAndNoSound) {
  velmora::test::LogCapture log;
  velmora::test::TempDir dir;
  // Nothing listens at this path, so connecting fails outright instead of running into the answer
  // timeout.
  setenv("PULSE_SERVER", ("unix:" + dir.File("none")).c_str(), 1);
  int calls = 0;
  auto recorder = CreateMonitorRecorder();
  recorder->Start([&](const SoundBuffer&) { ++calls; });
  ASSERT_TRUE(log.WaitFor("System sound capture unavailable"));
  recorder->Stop();
  EXPECT_EQ(calls, 0);
  // The text is the common start of the started, lost, resumed and unavailable lines, so a count
  // of one also rules out the other three.
  EXPECT_EQ(log.CountContaining("System sound capture"), 1);

  std::string error;
  EXPECT_EQ(OpenPlaybackStream("remote sound", 48000, 2, 30, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // The environment belongs to the whole process; later tests must not inherit this address.
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace pulseaudio
