// A private PulseAudio server for tests, with null sinks, and helpers that
// play into a sink and record a sink's monitor in this process.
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
  // The first sink becomes the server's default sink. Sinks run at
  // 48,000 Hz, stereo, float32.
  explicit PulseServer(std::vector<std::string> sinks = {"default_sink"});
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return process_ != nullptr; }
  const std::string& error() const { return error_; }
  // "unix:<socket path>".
  const std::string& server() const { return server_; }
  // Variables for a child process: this server, and PULSE_SINK when `sink`
  // is given (the child's default sink).
  std::map<std::string, std::optional<std::string>> Env(const std::string& sink = "") const;
  // Points this process's own PulseAudio clients at the server.
  void UseInThisProcess() const;
  // The text that `pactl <args>` prints against this server.
  std::string Pactl(const std::vector<std::string>& args) const;
  // Kills the server at once, as a crash would (its clients lose it).
  void Kill();
  // Sends the server a signal (SIGSTOP freezes it, SIGCONT thaws it).
  bool Signal(int sig) { return process_ && process_->Signal(sig); }
  // Kills it when it runs, then starts it again on the same socket with the
  // same sinks; true once it serves again.
  bool Restart();

 private:
  void Launch();

  std::vector<std::string> sinks_;
  TempDir dir_{"velmora-pulse"};
  std::unique_ptr<Subprocess> process_;
  std::vector<std::unique_ptr<Subprocess>> keepers_;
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

// Plays interleaved stereo float samples (48 kHz) into a sink, blocking
// until the server has taken them all. False when no stream opens.
bool PlayToSink(const std::string& sink, const std::vector<float>& interleaved);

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

}  // namespace velmora::test
