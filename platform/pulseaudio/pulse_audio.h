// The session program's sound on PulseAudio: the host records the monitor of
// the default sink (what the computer plays), the viewer plays the received
// sound to the default sink. Each stream runs on its own threads and blocks
// on the server, never on WebRTC's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pulseaudio {

// Ends one stream thread's waits on the sound server at once: the
// connection, the stream's opening and the writes. A server that accepts and
// then never answers would otherwise hold a stop for seconds. Shared by the
// thread that waits and the one that stops it.
class ServerWaitCancel {
 public:
  // Any thread: the wait in progress and every later one fail at once.
  void Cancel();
  bool cancelled() const { return cancelled_; }
  // The waiting side: while set, Cancel calls `wake` (on Cancel's thread) to
  // end a wait in progress. An empty one clears it; never call this while
  // holding a lock that `wake` takes.
  void SetWaker(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;  // guards wake_ and its call
  std::function<void()> wake_;
};

// Format flags of a recorded buffer.
inline constexpr uint32_t kFormatIsFloat = 1u << 0;
inline constexpr uint32_t kFormatIsNonInterleaved = 1u << 5;

// One recorded buffer as the recorder hands it out. With the recorder's own
// format the samples are 32-bit float, one plane of `frame_count` samples per
// channel, one plane after the other.
struct SoundBuffer {
  const void* data = nullptr;
  size_t byte_count = 0;
  double sample_rate = 0;
  uint32_t channel_count = 0;
  uint32_t bits_per_channel = 0;
  uint32_t format_flags = 0;
  uint32_t frame_count = 0;
};

// Records the default sink's monitor at 48,000 Hz, 2 channels, float32, in
// 10 ms fragments, de-interleaved to planes. It follows the default sink:
// when another sink becomes the default (headphones plugged in) or the
// recorded sink goes away (pulled out), it records the new default sink's
// monitor within about a second ("System sound capture records <sink>"),
// after a short gap. It records nothing but a sink's monitor: never a
// microphone, whatever the server would move its stream to. The sound stays
// current: the server keeps only a few fragments for it, and a stall leaves
// at most about 30 ms waiting (older sound is dropped). When the server goes
// away it connects again, after 0.5 s, then waiting twice as long each time
// up to 5 s; each loss and each return is one log line.
class MonitorRecorder {
 public:
  // Runs on the recorder's thread, one buffer at a time; the buffer is valid
  // only during the call.
  using Handler = std::function<void(const SoundBuffer& buffer)>;

  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kChannels = 2;
  static constexpr uint32_t kFragmentFrames = kSampleRate / 100;

  virtual ~MonitorRecorder() = default;
  // Starts the thread "audio_queue". Without a reachable server it logs one
  // line and records nothing until the server comes. A second Start while
  // running does nothing.
  virtual void Start(Handler handler) = 0;
  // Stops and joins the thread; no handler call runs after it returns. It
  // does not wait for the server: a connection or an opening in progress
  // is abandoned.
  virtual void Stop() = 0;
};

// The Linux recorder on libpulse.
std::unique_ptr<MonitorRecorder> CreateMonitorRecorder();

// A playback stream of signed 16-bit interleaved samples to the default sink
// (PULSE_SINK, when set, names another).
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Blocks until the server has taken the samples (it asks for small
  // amounts as room appears). False when the server has gone (Error() says
  // why) or after Interrupt.
  virtual bool Write(const int16_t* samples, size_t frames) = 0;
  // Blocks until the server asks for more: a Write then starts at once.
  // False as for Write.
  virtual bool WaitForRoom() { return true; }
  // Blocks until the stream's own buffer (its latency less the sink's own
  // latency, as the server reports them) holds at most `us`. A sink's own
  // latency (a sound card's period, Bluetooth, a network sink, a pipe) thus
  // never keeps the mark out of reach. Should the level not come down to
  // the mark within about a block (a stall of the sink), it waits for the
  // server's next request instead; after a few such waits in a row (a
  // server whose timing says otherwise) the requests alone pace the
  // stream. False as for Write. A
  // stream that cannot tell waits for room instead.
  virtual bool WaitUntilQueuedAtMost(uint64_t us) {
    (void)us;
    return WaitForRoom();
  }
  // The stream's current latency in microseconds: what is queued plus the
  // sink's own delay, as the server reports it.
  virtual uint64_t LatencyUs() = 0;
  // What the server keeps buffered for the stream at most (its target
  // length), in microseconds; 0 when not known. A sink with a large latency
  // of its own makes the server keep more than was asked.
  virtual uint64_t BufferTargetUs() { return 0; }
  // How often the stream has run dry since it opened (the sink played
  // silence for want of sound).
  virtual uint64_t Underruns() { return 0; }
  // Asks the server for a new whole latency of about `ms`; it applies it
  // soon after, without a gap.
  virtual void SetTargetLatency(uint32_t ms) { (void)ms; }
  // Any thread: makes a waiting (and every later) Write return false.
  virtual void Interrupt() {}
  // Why the last Write failed.
  virtual std::string Error() const { return {}; }
};

// Opens a playback stream whose whole latency, the sink's included, is
// about `target_ms`.
// Null, with the server's reason in `error`, when no server is reachable.
// `cancel`, when given, ends the opening and the stream's writes at once.
std::unique_ptr<PlaybackStream> OpenPlaybackStream(
    const std::string& stream_name, uint32_t sample_rate, uint32_t channels, uint32_t target_ms,
    std::string* error, std::shared_ptr<ServerWaitCancel> cancel = nullptr);

// Gives the calling thread a real-time priority below the sound server's
// own, as sound threads usually run, so that a busy computer does not make
// the sound skip while the server that mixes it still outranks it. Where the
// process may set it itself (root, or a real-time limit) it does, one below
// the server's (as high as allowed when the server's is not known);
// elsewhere it asks RealtimeKit on the system bus, at most priority 10 and
// below the server's. A server that runs time-shared leaves the thread
// time-shared too. The first outcome is logged once ("Sound threads run at
// real-time priority <n> ..." or "Sound threads stay time-shared: <why>").
// Without a bus or RealtimeKit it costs little, and a silent one at most 1 s
// once per process. False, and nothing changed, when not raised.
bool RaiseToAudioPriority();

}  // namespace pulseaudio
