// A private sound server for tests, with null sinks, and helpers that
// play into a sink and record a sink's monitor in this process. The server
// is PulseAudio, or PipeWire's PulseAudio server (pipewire, wireplumber on
// a private session bus, pipewire-pulse); both speak the same protocol.
// A sink may also be one with a latency of its own, as sound cards have:
// PulseAudio's pipe sink, drained at the sound's pace by a reader of the
// fixture through a pipe of one page (21 ms of 16-bit stereo).
//
//   velmora::test::PulseServer pulse({"host_sink", "viewer_sink"});
//   ASSERT_TRUE(pulse.ok()) << pulse.error();
//   options.env = pulse.Env("viewer_sink");   // a child that plays there
//
// Test code only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/common/test_common.h"

struct pa_stream;

namespace velmora::test {

class PulseServer {
 public:
  enum class Kind { kPulseAudio, kPipeWire };
  struct Options {
    Kind kind = Kind::kPulseAudio;
    // Of the sinks, those that are pipe sinks with a fixed latency
    // (PulseAudio only).
    std::vector<std::string> fixed_latency_sinks;
    // Of the sinks, those that no recorder of the fixture keeps on a short
    // period: their latency is what the programs playing and recording
    // there ask (so a player asking 2 s makes it long, as on a computer).
    std::vector<std::string> sinks_without_keeper;
  };
  // The first sink becomes the server's default sink. Null sinks run at
  // 48,000 Hz, stereo, float32; pipe sinks at 48,000 Hz, stereo, 16 bits.
  explicit PulseServer(std::vector<std::string> sinks = {"default_sink"});
  PulseServer(std::vector<std::string> sinks, Options options);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return process_ != nullptr; }
  const std::string& error() const { return error_; }
  // "unix:<socket path>".
  const std::string& server() const { return server_; }
  // The runtime folder of its processes; PipeWire's socket "pipewire-0" is
  // there (PipeWire only).
  const std::string& runtime_dir() const { return dir_.path(); }
  // Variables for a child process: this server, and PULSE_SINK when `sink`
  // is given (the child's default sink).
  std::map<std::string, std::optional<std::string>> Env(const std::string& sink = "") const;
  // Points this process's own PulseAudio clients at the server.
  void UseInThisProcess() const;
  // The text that `pactl <args>` prints against this server.
  std::string Pactl(const std::vector<std::string>& args) const;
  // Kills the server at once, as a crash would (its clients lose it).
  void Kill();
  // What the server logged, for a failure message.
  std::string LogText() const;
  // Sends the server a signal (SIGSTOP freezes it, SIGCONT thaws it).
  bool Signal(int sig) { return process_ && process_->Signal(sig); }
  // Kills it when it runs, then starts it again on the same socket with the
  // same sinks; true once it serves again.
  bool Restart();

 private:
  void Launch();
  void LaunchPulseAudio();
  void LaunchPipeWire();
  void StartKeepersAndWarm();
  void StartPipeReaders();
  void StopPipeReaders();

  std::vector<std::string> sinks_;
  Options options_;
  TempDir dir_{"velmora-pulse"};
  std::unique_ptr<Subprocess> process_;
  // PipeWire's other processes: the session bus, pipewire, wireplumber.
  std::vector<std::unique_ptr<Subprocess>> helpers_;
  std::vector<std::unique_ptr<Subprocess>> keepers_;
  // The readers that drain the pipe sinks at the sound's pace.
  std::atomic<bool> readers_stop_{false};
  std::vector<std::thread> readers_;
  std::string server_;
  std::string error_;
};

inline constexpr uint32_t kTestRate = 48000;

// Records the monitor of a sink (interleaved stereo float, 48 kHz) on its
// own thread from construction until Stop(). The stamps give, for each
// 10 ms fragment, the steady-clock time at which its first frame played.
class MonitorCapture {
 public:
  MonitorCapture(const std::string& sink);
  ~MonitorCapture();
  bool ok() const { return ok_; }
  void Stop();
  // Interleaved samples so far.
  std::vector<float> Samples() const;
  // The steady-clock time at which frame `frame` played.
  std::chrono::steady_clock::time_point TimeOfFrame(size_t frame) const;

 private:
  void Run();
  void OnRead(pa_stream* stream);

  std::string sink_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{true};
  mutable std::mutex lock_;
  std::vector<float> samples_;
  // Each read's estimate of when the first frame played.
  std::vector<std::chrono::steady_clock::time_point> first_frame_estimates_;
  std::thread thread_;
};

// How long each processor was kept from a thread of the lowest real-time
// priority that wakes every 2 ms on it, from construction until it goes: a
// processor held by the kernel, or by the machine under this one (a virtual
// machine's processor that its host does not run), holds up whatever sound
// thread was to run there, and the gaps and delays of such a run are the
// machine's, not the session's. Without real-time rights the threads are
// time-shared and see more.
class ProcessorHoldWatch {
 public:
  ProcessorHoldWatch();
  ~ProcessorHoldWatch();
  double longest_ms() const { return longest_ms_; }
  int over_10ms() const { return over_10ms_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_ms_{0};
  std::atomic<int> over_10ms_{0};
  std::vector<std::thread> threads_;
};

// Plays interleaved stereo float samples (48 kHz) into a sink, blocking
// until the server has taken them all. False when no stream opens.
bool PlayToSink(const std::string& sink, const std::vector<float>& interleaved);

// Plays them as another program of the computer would: pacat, asking the
// server for a whole latency of `latency_ms` (as a media player asks 200
// ms), or with 0 its own default buffer (paplay's, about 2 s). Blocks until
// it has played them; false when it failed. `folder` holds its file.
bool PlayAsProgram(const PulseServer& server, const std::string& sink,
                   const std::vector<float>& interleaved, uint32_t latency_ms,
                   const std::string& folder);

// How long, in ms, a tone of amplitude 0.5 sounds over the recording from
// `from` on: the 5 ms windows whose RMS level reaches 0.2 in both
// channels.
double HeardMs(const std::vector<float>& interleaved, size_t from = 0);

// `seconds` of a stereo signal: a sine of `left_hz` on the left channel and
// of `right_hz` on the right, at amplitude 0.5 (0 Hz gives silence).
std::vector<float> StereoTones(double left_hz, double right_hz, double seconds);

// The amplitude of `hz` in one channel of interleaved stereo samples over
// frames [begin, begin + count) (Goertzel; about 0.5 for a StereoTones sine).
double ToneAmplitude(const std::vector<float>& interleaved, int channel, double hz, size_t begin,
                     size_t count);

// The first frame at or after `from` where a 5 ms window of one channel has
// an RMS level above `level`; the size of the recording when none does.
size_t FirstSoundFrame(const std::vector<float>& interleaved, int channel, size_t from,
                       double level = 0.1);

// The longest run, in ms, of 5 ms windows over frames [begin, begin + count)
// in which neither channel's RMS level reaches `level`.
double LongestGapMs(const std::vector<float>& interleaved, size_t begin, size_t count,
                    double level = 0.05);

// Clicks, for sound latency: short 1000 Hz bursts (amplitude 0.5) at a
// fixed period, played into the host's sink and found again on the
// viewer's.
struct ClickTrain {
  size_t count = 20;
  size_t period = kTestRate / 2;        // frames from one click to the next
  size_t lead = kTestRate / 2;          // silence before the first
  size_t length = kTestRate * 60 / 1000;  // frames of tone per click
  // The clicks as interleaved stereo float, silence after the last.
  std::vector<float> Samples() const;
};

// Onsets of up to `train.count` clicks in an interleaved recording, from
// frame `from` on: the first loud 5 ms of each, then on past the click.
std::vector<size_t> ClickOnsets(const std::vector<float>& recorded, const ClickTrain& train,
                                size_t from = 0);

// For each click found on the host's sink (in order), the delay in ms until
// the same click on the viewer's sink, or none when the viewer's sink had
// no click within one period after it.
struct ClickLatency {
  std::chrono::steady_clock::time_point on_host;
  std::optional<double> ms;
};
std::vector<ClickLatency> ClickLatencies(const MonitorCapture& host_sink,
                                         const std::vector<float>& host_recorded,
                                         const MonitorCapture& viewer_sink,
                                         const std::vector<float>& viewer_recorded,
                                         const ClickTrain& train);

// --- What users do to their sound devices during a session: a sink plugged
// in and made the default, a sink pulled out, a microphone present. On
// PulseAudio and on PipeWire's PulseAudio server alike.

// Loads a null sink `name` (48,000 Hz, stereo, float32), as a headset that
// is plugged in; the index of its module (for RemoveModule), or none.
std::optional<uint32_t> AddNullSink(const PulseServer& server, const std::string& name);

// Makes `sink` the server's default sink; true once the server reports it.
bool SetDefaultSink(const PulseServer& server, const std::string& sink);

// The server's default sink, as `pactl info` gives it.
std::string DefaultSink(const PulseServer& server);

// Unloads a module, and the sink or source it made with it (a headset
// pulled out); true once it is gone from the server's list.
bool RemoveModule(const PulseServer& server, uint32_t module);

// A microphone: a source of the server that is no sink's monitor (a pipe
// source), on which a sine of `hz` at amplitude 0.5 on both channels plays
// at the sound's pace while the object lives. It is made the server's
// default source, which is where a server moves a record stream whose
// device went away.
class TestMicrophone {
 public:
  TestMicrophone(const PulseServer& server, const std::string& name, double hz);
  ~TestMicrophone();
  TestMicrophone(const TestMicrophone&) = delete;
  TestMicrophone& operator=(const TestMicrophone&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  TempDir dir_{"velmora-microphone"};
  const PulseServer& server_;
  std::optional<uint32_t> module_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
  bool ok_ = false;
  std::string error_;
};

// Forces PipeWire's graph to `frames` per cycle (`pw-metadata -n settings 0
// clock.force-quantum <frames>`), as virtual machines run it and as users
// set it against crackling; 0 lets PipeWire choose again. PipeWire only;
// true once the setting is in place.
bool ForcePipeWireQuantum(const PulseServer& server, uint32_t frames);

// The highest amplitude of a sine of `hz` in any 100 ms of either channel
// of an interleaved stereo recording, and the frame where that 100 ms
// begins: a tone of amplitude 0.5 gives about 0.5, 10 ms of it about 0.1,
// one that never sounded about 0. What counts is the level at `hz` above
// the level 60 Hz either side, each window tapered (Hann): other tones, even
// loud ones a few hundred Hz away, and the clicks of their starts, ends and
// gaps, which sound at every frequency, do not count.
struct ToneFound {
  double amplitude = 0;
  size_t at = 0;
};
ToneFound MostOfTone(const std::vector<float>& interleaved, double hz);

// Names a test case by the kind of server it runs on ("PulseAudio",
// "PipeWire"), for parameterised suites.
struct PulseServerKindName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param == PulseServer::Kind::kPipeWire ? "PipeWire" : "PulseAudio";
  }
};

}  // namespace velmora::test
