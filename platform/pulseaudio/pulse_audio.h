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
  // How a wait for the stream's own buffer to come down to a mark ended.
  enum class Level {
    // It holds at most the mark: the next block goes in now.
    kAtMark,
    // The sink has taken nothing for a while although the stream holds
    // sound: a sink that takes more at once than the stream holds (a large
    // quantum), or one that has stopped (suspended, stalled, being moved).
    kStuck,
    // The server has gone or ended the stream (Error() says why), or the
    // stream was interrupted.
    kFailed,
  };

  virtual ~PlaybackStream() = default;
  // Blocks until the server has taken the samples (it asks for small
  // amounts as room appears). False when the server has gone (Error() says
  // why) or after Interrupt.
  virtual bool Write(const int16_t* samples, size_t frames) = 0;
  // Blocks until the server asks for more: a Write then starts at once.
  // False as for Write.
  virtual bool WaitForRoom() { return true; }
  // Waits until the stream's own buffer (what is written and the sink has
  // not yet taken) holds at most `us`, never for long: kStuck once the sink
  // has taken nothing for kStuckAfterUs. A stream that cannot tell waits for
  // room instead.
  virtual Level WaitForLevel(uint64_t us) {
    (void)us;
    return WaitForRoom() ? Level::kAtMark : Level::kFailed;
  }
  // What the stream's own buffer holds now, in microseconds, from a fresh
  // reading of the server's timing; 0 when not known.
  virtual uint64_t QueuedUs() { return 0; }
  // How much the sink has taken from the stream since it opened, in
  // microseconds of sound: it grows while the sink plays.
  virtual uint64_t TakenUs() { return 0; }
  // The most the sink has lately taken from the stream at once (a PipeWire
  // quantum, a pipe's page); 0 for a sink that takes a little at a time.
  // The stream must hold more than that whenever the sink comes to take.
  virtual uint64_t SinkChunkUs() { return 0; }
  // Drops what the stream holds and has not played (stale after a stall).
  virtual bool Flush() { return true; }
  // The stream's current latency in microseconds: what is queued plus the
  // sink's own delay, as the server reports it.
  virtual uint64_t LatencyUs() = 0;
  // How often the stream has run dry since it opened (the sink played
  // silence for want of sound).
  virtual uint64_t Underruns() { return 0; }
  // True when the server ended the stream while it stays reachable (its
  // sink went away with nowhere to move it): a new stream may open at once.
  virtual bool Ended() const { return false; }
  // True once the stream failed (the server went or ended it) or was
  // interrupted: every later wait and write fails.
  virtual bool Failed() const { return false; }
  // Any thread: makes a waiting (and every later) Write return false.
  virtual void Interrupt() {}
  // Why the last Write failed.
  virtual std::string Error() const { return {}; }
};

// The sink has taken nothing for this long: WaitForLevel gives up. Longer
// than a PipeWire cycle of 1024 frames at 48 kHz (21.3 ms), so that a sink
// that takes a cycle at a time is not taken for one that has stopped.
inline constexpr uint64_t kStuckAfterUs = 25000;

// A player's stream, as other programs play: its whole latency, the
// sink's included, is about `target_ms`, and Write is paced by the
// server's requests.
// Null, with the server's reason in `error`, when no server is reachable.
// `cancel`, when given, ends the opening and the stream's writes at once.
std::unique_ptr<PlaybackStream> OpenPlaybackStream(
    const std::string& stream_name, uint32_t sample_rate, uint32_t channels, uint32_t target_ms,
    std::string* error, std::shared_ptr<ServerWaitCancel> cancel = nullptr);

// The viewer's playout stream: its buffer is opened once with room for the
// largest amounts a sink takes at once (PipeWire's quantum up to 2048
// frames, a pipe sink's page), and the caller decides how much it keeps
// written ahead, by WaitForLevel; the sink runs at a small latency of its
// own. It follows the server's default sink (when PULSE_SINK names none):
// a new default or the removal of its sink moves it there.
std::unique_ptr<PlaybackStream> OpenPlayoutStream(
    const std::string& stream_name, uint32_t sample_rate, uint32_t channels, std::string* error,
    std::shared_ptr<ServerWaitCancel> cancel = nullptr);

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
