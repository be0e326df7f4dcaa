// The viewer's audio device module: plays WebRTC's decoded sound to the
// default PulseAudio sink. This build's platform audio device is a dummy, so
// this is the viewer's platform default audio device module on Linux.
//
// Its own thread "audio_playout" pulls 10 ms stereo blocks from WebRTC and
// writes them to a stream opened once with room for the largest amounts a
// sink takes at once (pulseaudio::OpenPlayoutStream). It pulls each block
// when the stream's own buffer (what the sink has not yet taken) is down to
// the pull mark, so the pulls keep to the sink's clock whatever amounts the
// server asks for, and the sink's own latency (a sound card's period,
// Bluetooth) cannot keep the mark out of reach. A new stream is first
// filled with silence up to the mark, so that its first pulls come at the
// same pace. When the thread is late the sink plays silence; WebRTC's
// threads never wait for the sound server. The stream follows the default
// sink (headphones plugged in, pulled out); a stream the server ends while
// it stays reachable is opened again at once.
//
// No wait is unbounded: while the sink takes nothing (suspended, stalled,
// or waiting for more than the stream holds), the thread goes on pulling at
// the sound's pace, so that the jitter buffer stays current.
//
// When the server goes away the thread goes on pulling (and dropping) the
// sound at its pace too, and opens a new stream after 0.5 s, then waiting
// twice as long each time up to 5 s.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_default.h"
#include "platform/pulseaudio/pulse_audio.h"
#include "remoting/src/remoting_impl/webrtc/playout_advance.h"

namespace remoting {

// The buffer's bounds. The mark of the stream's own buffer at which the
// next block is pulled:
//  - kPullAtUs (10 ms) on a quiet machine; the whole latency is then about
//    kTargetBufferMs (15 ms), the sink's own few ms on top;
//  - on a sink that takes more at once (a PipeWire quantum of 1024 frames,
//    a pipe sink's page), what it takes and kChunkMarginUs more;
//  - underruns that repeat (one within kRepeatedWithin of the last that
//    counted) make it kBufferStepMs longer, up to kMostBufferMs of whole
//    latency (mark 25 ms); none counts in the first kSettleAtStart of
//    playout or kSettleAfterOpen of a stream, nor more than one within
//    kOneStall (one stall), nor one that ended a silence longer than
//    kMostBufferMs - kTargetBufferMs (the playout was held up longer than
//    any growth would cover: the process stopped), nor those within
//    kOneStall after that one;
//  - each kCleanSpell without an underrun makes it a step shorter again,
//    down to kTargetBufferMs: from the longest to the shortest in 6 s of
//    clean playing;
//  - a step is made through the blocks' lengths, so that the pulls keep
//    their pace and the jitter buffer neither gives nor keeps any of it: in
//    silence at once (a silent block padded or cut), in sound a shrink
//    kMostStretchFrames a block (1.2 s a step) and a growth at once (the
//    next pull comes that much earlier: protection is wanted now).
// An underrun, a sink taking sound again after taking none, and a growth
// made at once each move the pulls at once; the jitter buffer hears of each
// (PlayoutAdvance::moves) and measures afresh.
// While the sink takes nothing (it says kStuck), the blocks pulled at the
// sound's pace are written while the stream holds less than kMostAheadUs
// (the sink may be waiting for a larger amount at once) and dropped beyond;
// when blocks were dropped, what the stream holds beyond the mark once the
// sink takes again is from before the stall and is flushed.
// When the playout itself was held up and the sink ran dry for kHeldUpUs or
// more (past kSettleAfterOpen of a stream), the silence the sink played,
// from when the stream as last written ran out to the next write, is handed
// to the jitter buffer as stale (PlayoutAdvance): it takes that much of the
// sound that waited meanwhile out at once, so the delay is back and no more
// is lost than the sink missed.
class AudioPlayoutDeviceModule
    : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kChannels = 2;
  static constexpr uint32_t kBlockFrames = kSampleRate / 100;
  static constexpr uint32_t kTargetBufferMs = 15;
  static constexpr uint64_t kPullAtUs = 10000;
  static constexpr uint64_t kChunkMarginUs = 3000;
  static constexpr uint32_t kBufferStepMs = 5;
  static constexpr uint32_t kMostBufferMs = 30;
  static constexpr std::chrono::seconds kSettleAtStart{3};
  static constexpr std::chrono::seconds kSettleAfterOpen{1};
  static constexpr std::chrono::milliseconds kOneStall{200};
  static constexpr std::chrono::seconds kRepeatedWithin{5};
  static constexpr std::chrono::seconds kCleanSpell{2};
  static constexpr uint64_t kMostAheadUs = 100000;
  // A silence of the sink this long says the playout was held up (the
  // process stopped): what the sink missed is stale. A shorter one is an
  // ordinary underrun: the sound that waited plays a little late until the
  // jitter buffer's window takes it out.
  static constexpr uint64_t kHeldUpUs = 50000;
  // The most by which one block of sound is made shorter or longer for a
  // change of pace: 2 frames in 480, a change of speed of 0.4 %, which
  // neither the level nor the ear notices.
  static constexpr int kMostStretchFrames = 2;

  // Opens the stream the thread writes to; null (with a reason) when there
  // is no sound server. `cancel` fires when playout stops: an opening in
  // progress must then end at once.
  using StreamOpener = std::function<std::unique_ptr<pulseaudio::PlaybackStream>(
      const std::shared_ptr<pulseaudio::ServerWaitCancel>& cancel, std::string* error)>;

  // The default opener: "remote sound" on PULSE_SINK or the server's
  // default sink, which it follows.
  static std::unique_ptr<pulseaudio::PlaybackStream> OpenDefaultStream(
      const std::shared_ptr<pulseaudio::ServerWaitCancel>& cancel, std::string* error);

  AudioPlayoutDeviceModule();
  explicit AudioPlayoutDeviceModule(StreamOpener opener);

  // What the jitter buffer sets when the playout is to run earlier or later:
  // the next blocks are resampled a little shorter or longer until it is
  // done, and a silent block is cut or padded by all that is left of it at
  // once. What moves the playout's timing by itself (an underrun, a growth
  // of the buffer made at once) is counted there too.
  const std::shared_ptr<PlayoutAdvance>& playout_advance() const { return advance_; }
  ~AudioPlayoutDeviceModule() override;

  // WebRTC's worker thread. StopPlayout never waits for the sound server.
  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override { return initialized_; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  int32_t Terminate() override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  // The stream's latency as last measured (the target until then).
  int32_t PlayoutDelay(uint16_t* delay_ms) const override;
  // The whole latency the stream now asks for (the adaptive buffer).
  uint32_t buffer_ms() const { return buffer_ms_; }

 private:
  void Run(std::shared_ptr<pulseaudio::ServerWaitCancel> cancel);
  // Asks WebRTC for the next block; a short or missing one is completed
  // with silence.
  void Pull(int16_t* block);
  // Without a stream: pulls and drops blocks at the sound's pace for
  // `duration`, or until playout stops.
  void PullWithoutStream(std::chrono::milliseconds duration, int16_t* block);

  // Resamples an interleaved stereo block of kBlockFrames to `shorten`
  // frames fewer (more, when negative; at most kMostStretchFrames either
  // way) into `out`, keeping its first and last frames; returns the frames
  // written.
  static size_t Stretch(const int16_t* block, int shorten, int16_t* out);
  // A silent block cut by `shorten` frames (at most the whole block), or
  // padded with as many frames of silence when negative (at most a block),
  // into `out`; returns the frames written.
  static size_t Resize(const int16_t* block, int shorten, int16_t* out);
  // A new stream: silence up to the pull mark. False when the stream failed.
  static bool Prefill(pulseaudio::PlaybackStream* stream, uint64_t mark_us);
  // The mark of the stream's own buffer at which the next block is pulled
  // (see the bounds above): the larger of the buffer's own mark and the
  // sink's chunk's.
  uint64_t PullMarkUs(pulseaudio::PlaybackStream* stream);
  // The buffer's own mark while `pending_frames` of a change are still to
  // be made (positive: still to gain).
  uint64_t OwnMarkUs(int pending_frames) const;
  // What a sink that takes `chunk_us` at once needs held; 0 while unknown.
  static uint64_t ChunkMarkUs(uint64_t chunk_us);
  // After each write: grows the buffer when underruns repeat, shortens it
  // after a clean spell (the playout thread).
  void Adapt(pulseaudio::PlaybackStream* stream);
  // The frames by which the next block (`quiet`: silent) is to be longer
  // (shorter, when negative) for a change of the buffer still under way;
  // counts them off.
  int TakeBufferChange(pulseaudio::PlaybackStream* stream, bool quiet);
  // Just before a write: notes how long the sink has been without sound
  // since the stream as last written ran out (a hold-up of the playout).
  void NoteDry();
  // Just after a write: when what the stream now holds runs out.
  void NoteWritten(pulseaudio::PlaybackStream* stream);
  // On new underruns: the silence noted before the write that ended them
  // (0 when none within kOneStall), handed to the jitter buffer as stale.
  uint64_t TakeDryUs(std::chrono::steady_clock::time_point now);
  // The sink takes nothing: pulls at the sound's pace until it takes again
  // or playout stops, then drops what is stale. False when the stream
  // failed.
  bool WhileStuck(pulseaudio::PlaybackStream* stream, int16_t* block);

  const StreamOpener opener_;
  const std::shared_ptr<PlayoutAdvance> advance_;
  std::mutex transport_lock_;
  webrtc::AudioTransport* transport_ = nullptr;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> stereo_{true};
  std::atomic<uint16_t> delay_ms_{kTargetBufferMs};
  // The adaptive buffer (written by the playout thread).
  std::atomic<uint32_t> buffer_ms_{kTargetBufferMs};
  // The playout thread's own: the underruns seen of the current stream,
  // when playout and the stream started, when an underrun last counted and
  // when the buffer last changed or ran dry.
  uint64_t underruns_seen_ = 0;
  // Frames the stream is still to gain (positive) or give up (negative) of
  // a change of the buffer, through the blocks' lengths.
  int change_frames_ = 0;
  std::chrono::steady_clock::time_point playout_start_;
  std::chrono::steady_clock::time_point stream_start_;
  std::optional<std::chrono::steady_clock::time_point> last_counted_;
  std::chrono::steady_clock::time_point last_change_;
  // Underruns before it follow the sink's own stall, or a hold-up of the
  // playout.
  std::chrono::steady_clock::time_point quiet_until_;
  // When the stream as last written runs out at the sink's pace, and the
  // silence the sink played before the last write that came after that,
  // noted when.
  std::chrono::steady_clock::time_point empty_at_;
  uint64_t dry_us_ = 0;
  std::chrono::steady_clock::time_point dry_at_;
  // The sink's ordinary underruns (not a hold-up's), and when last logged.
  uint64_t ran_dry_ = 0;
  std::optional<std::chrono::steady_clock::time_point> ran_dry_logged_;
  // The most the sink was logged to take at once.
  uint64_t chunk_logged_us_ = 0;
  std::mutex thread_lock_;
  std::thread thread_;
  // The playout thread's current stream, so that StopPlayout can interrupt
  // a write the server holds up.
  std::mutex stream_lock_;
  std::condition_variable stop_wake_;
  std::shared_ptr<pulseaudio::PlaybackStream> stream_;
  // Ends the thread's waits on the server; one per StartPlayout.
  std::shared_ptr<pulseaudio::ServerWaitCancel> cancel_;
};

}  // namespace remoting
