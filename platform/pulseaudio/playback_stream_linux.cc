// Playback streams on libpulse's asynchronous API, written from the caller's
// thread:
//  - a player's stream: a small buffer of the target latency that the
//    server asks to be topped up in small requests;
//  - the viewer's playout stream: a buffer opened once with room for the
//    largest amounts a sink takes at once, of which the caller uses only
//    what its mark says. Its level comes from timing the server is asked
//    for every few milliseconds, and it follows the default sink.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/pulseaudio/default_sink_watch_linux.h"
#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/pulse_link_linux.h"

namespace pulseaudio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A player's stream: the server asks for more as soon as this much room is
// free.
constexpr uint32_t kRequestMs = 5;

// The playout stream's buffer: room for more than the largest amount a sink
// takes at once (a PipeWire cycle of 2048 frames is 42.7 ms; users set up to
// 8192) with the mark and a block above it. It is asked once, at the
// opening: the caller's mark alone decides how much of it is used, so no
// new request can ever ask less than a sink needs.
constexpr uint32_t kPlayoutRoomMs = 250;
// The playout stream's requests, in frames at 48 kHz: in early-request mode
// the server gives the sink a latency of one request (2.5 ms), small as a
// sound card's period; a server with a larger least request (PipeWire's
// 256 frames) gives its own.
constexpr uint32_t kPlayoutRequestFrames = 120;
// The server starts playing (again, after running dry) once this much is
// written: half a block.
constexpr uint32_t kPlayoutPrebufMs = 5;
// The server's timing is asked for again once the last answer is this old,
// so the stream's level is never more than a few ms stale; an answer that
// has not come within kTimingLost is asked for again.
constexpr auto kTimingEvery = 2ms;
constexpr auto kTimingLost = 100ms;
// The sink's chunk: the least of the large takes of a spell once there are
// this many, the larger of the last two spells'.
constexpr auto kChunkSpell = 2s;
constexpr int kChunkTakes = 3;
// A playout write that finds no room waits at most this long; beyond it the
// server takes no sound at all.
constexpr auto kMostWaitForRoom = 200ms;

class PlaybackStreamLinux : public PlaybackStream {
 public:
  PlaybackStreamLinux(std::unique_ptr<PulseLink> link, uint32_t channels, bool playout)
      : link_(std::move(link)), frame_bytes_(channels * sizeof(int16_t)), playout_(playout) {}

  ~PlaybackStreamLinux() override {
    PulseLink::Lock lock(*link_);
    watch_.reset();
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool Connect(const std::string& name, uint32_t rate, uint32_t channels, uint32_t target_ms,
               std::string* error) {
    PulseLink::Lock lock(*link_);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, static_cast<uint8_t>(channels)};
    stream_ = pa_stream_new(link_->context(), name.c_str(), &spec, nullptr);
    if (!stream_) {
      *error = link_->LastError();
      return false;
    }
    pa_stream_set_state_callback(stream_, &PlaybackStreamLinux::OnEvent, this);
    pa_stream_set_write_callback(stream_, &PlaybackStreamLinux::OnWritable, this);
    pa_stream_set_underflow_callback(stream_, &PlaybackStreamLinux::OnUnderflow, this);
    bytes_per_ms_ = rate / 1000 * frame_bytes_;
    const uint32_t bytes_per_ms = bytes_per_ms_;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_flags_t flags;
    if (playout_) {
      pa_stream_set_moved_callback(stream_, &PlaybackStreamLinux::OnMoved, this);
      // Early requests: the sink's latency is one request, whatever the
      // buffer's room; the timing is asked for by the stream itself.
      attr.tlength = kPlayoutRoomMs * bytes_per_ms;
      attr.prebuf = kPlayoutPrebufMs * bytes_per_ms;
      attr.minreq = kPlayoutRequestFrames * frame_bytes_;
      flags = PA_STREAM_EARLY_REQUESTS;
    } else {
      // With latency adjustment the whole latency, the sink's included, is
      // about the target. The server starts (and restarts after an
      // underrun) as soon as one request's worth is queued.
      attr.tlength = target_ms * bytes_per_ms;
      attr.prebuf = kRequestMs * bytes_per_ms;
      attr.minreq = kRequestMs * bytes_per_ms;
      flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                             PA_STREAM_INTERPOLATE_TIMING |
                                             PA_STREAM_AUTO_TIMING_UPDATE);
    }
    // No device: PULSE_SINK or the server's default sink.
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      *error = link_->LastError();
      return false;
    }
    if (!link_->WaitUntilReady(stream_, error)) return false;
    if (playout_) {
      opened_at_ = Clock::now();
      AskTiming(opened_at_);
      const char* named = std::getenv("PULSE_SINK");
      if (!named || !*named) {
        // Nobody named a sink: the sound goes where the user's default
        // goes.
        watch_ = DefaultSinkWatch::Create(
            link_->context(),
            {[this](const DefaultSinkWatch::Sink& sink) { FollowDefault(sink); }, {}});
      }
    }
    return true;
  }

  bool Write(const int16_t* samples, size_t frames) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    size_t left = frames * frame_bytes_;
    PulseLink::Lock lock(*link_);
    const auto give_up = Clock::now() + kMostWaitForRoom;
    while (left > 0) {
      const size_t n = std::min(left, WaitForWholeFrames(playout_ ? &give_up : nullptr));
      if (n == 0) return false;
      if (pa_stream_write(stream_, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        error_ = Reason();
        return false;
      }
      bytes += n;
      left -= n;
    }
    return true;
  }

  bool WaitForRoom() override {
    PulseLink::Lock lock(*link_);
    return WaitForWholeFrames(nullptr) > 0;
  }

  Level WaitForLevel(uint64_t us) override {
    if (!playout_) return WaitForRoom() ? Level::kAtMark : Level::kFailed;
    for (;;) {
      int64_t above_us = 0;
      {
        PulseLink::Lock lock(*link_);
        if (interrupted_ || link_->cancelled()) return Level::kFailed;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
          error_ = Reason();
          return Level::kFailed;
        }
        const auto now = Clock::now();
        AskTiming(now);
        const std::optional<int64_t> level = LevelBytes(now);
        if (level && *level <= static_cast<int64_t>(us * bytes_per_ms_ / 1000)) {
          return Level::kAtMark;
        }
        // Nothing taken for a while, or nothing known: at this level the
        // sink does not take.
        if (now - std::max(taken_at_, opened_at_) >= std::chrono::microseconds(kStuckAfterUs)) {
          return Level::kStuck;
        }
        above_us = level ? *level * 1000 / bytes_per_ms_ - static_cast<int64_t>(us) : 2000;
      }
      // The level falls with the sink's clock; look again at least every
      // 2 ms, so that an interrupt and the server's answers are seen soon.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::clamp<int64_t>(above_us, 200, 2000)));
    }
  }

  uint64_t QueuedUs() override {
    PulseLink::Lock lock(*link_);
    if (!playout_) return 0;
    const auto now = Clock::now();
    AskTiming(now);
    const std::optional<int64_t> level = LevelBytes(now);
    return level ? static_cast<uint64_t>(*level) * 1000 / bytes_per_ms_ : 0;
  }

  uint64_t TakenUs() override {
    PulseLink::Lock lock(*link_);
    if (!playout_ || bytes_per_ms_ == 0) return 0;
    AskTiming(Clock::now());
    return static_cast<uint64_t>(taken_most_) * 1000 / bytes_per_ms_;
  }

  uint64_t SinkChunkUs() override {
    PulseLink::Lock lock(*link_);
    if (bytes_per_ms_ == 0) return 0;
    return static_cast<uint64_t>(Chunk()) * 1000 / bytes_per_ms_;
  }

  bool Flush() override {
    PulseLink::Lock lock(*link_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
    pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr);
    if (!op) return false;
    pa_operation_unref(op);
    // The write index is the read index again once the server has done
    // it; the next answer tells. The sink is given its time to take anew.
    taken_at_ = Clock::now();
    AskTiming(taken_at_, /*now_anyway=*/true);
    return true;
  }

  uint64_t Underruns() override { return underruns_; }

  bool Ended() const override { return ended_; }

  bool Failed() const override {
    PulseLink::Lock lock(*link_);
    return interrupted_ || link_->cancelled() || pa_stream_get_state(stream_) != PA_STREAM_READY;
  }

  uint64_t LatencyUs() override {
    PulseLink::Lock lock(*link_);
    if (playout_) {
      const std::optional<int64_t> level = LevelBytes(Clock::now());
      if (!level) return 0;
      return static_cast<uint64_t>(*level) * 1000 / bytes_per_ms_ + sink_usec_;
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) return 0;
    return latency;
  }

  void Interrupt() override {
    interrupted_ = true;
    PulseLink::Lock lock(*link_);
    link_->Signal();
  }

  std::string Error() const override {
    PulseLink::Lock lock(*link_);
    return error_;
  }

 private:
  // Lock held. Waits until the server takes at least one frame; the room it
  // has, in whole frames' bytes, or 0 when the stream was interrupted or
  // failed, or `give_up` (when given) passed first (error_ says why).
  size_t WaitForWholeFrames(const Clock::time_point* give_up) {
    for (;;) {
      if (interrupted_ || link_->cancelled()) return 0;
      if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        error_ = Reason();
        return 0;
      }
      const size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) {
        error_ = Reason();
        return 0;
      }
      if (room >= frame_bytes_) return room - room % frame_bytes_;
      if (!give_up) {
        link_->Wait();
        continue;
      }
      if (Clock::now() >= *give_up) {
        error_ = "the server takes no sound";
        return 0;
      }
      // Bounded: the loop's lock is let go while this thread sleeps.
      pa_threaded_mainloop_unlock(link_->mainloop());
      std::this_thread::sleep_for(1ms);
      pa_threaded_mainloop_lock(link_->mainloop());
    }
  }

  int64_t BytesIn(Clock::duration d) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * bytes_per_ms_ /
           1000;
  }
  int64_t Chunk() const { return std::max(chunk_before_, chunk_now_); }

  // Lock held. Asks the server for its timing unless an answer is on its
  // way or the last one is fresh.
  void AskTiming(Clock::time_point now, bool now_anyway = false) {
    if (!playout_) return;
    if (timing_asked_ && now - asked_at_ < kTimingLost && !now_anyway) return;
    if (!timing_asked_ && now - answered_at_ < kTimingEvery && !now_anyway) return;
    pa_operation* op = pa_stream_update_timing_info(stream_, &PlaybackStreamLinux::OnTiming, this);
    if (!op) return;
    pa_operation_unref(op);
    timing_asked_ = true;
    asked_at_ = now;
  }

  // Lock held (the loop's thread). A fresh reading of how far the sink has
  // taken from the stream: the play position is estimated to move on
  // smoothly with the clock from there, but never beyond what the sink has
  // taken, nor further behind it than the most the sink takes at once. So
  // a sink that takes a PipeWire cycle at a time still gives a level that
  // falls steadily, and one that stops gives a level that stops.
  void NoteTiming() {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    const auto now = Clock::now();
    answered_at_ = now;
    if (!info || info->read_index_corrupt) return;
    const int64_t read = info->read_index;
    if (!have_timing_) {
      have_timing_ = true;
      position_ = read;
      taken_at_ = now;
      chunk_since_ = now;
    } else {
      const int64_t took = read - read_;
      // Much more than the time since the last reading, and soon after the
      // take before (not the catching up after a stall): the sink takes
      // that much at once. The least of such takes in a spell, once they
      // repeat, is its chunk.
      if (took > 2 * BytesIn(now - read_at_) + bytes_per_ms_ &&
          now - taken_at_ <= 2 * std::chrono::microseconds(took * 1000 / bytes_per_ms_) + 5ms) {
        chunk_least_ = chunk_takes_ == 0 ? took : std::min(chunk_least_, took);
        ++chunk_takes_;
      }
      if (took > 0) taken_at_ = now;
      if (now - chunk_since_ >= kChunkSpell) {
        chunk_before_ = chunk_now_;
        chunk_now_ = 0;
        chunk_least_ = 0;
        chunk_takes_ = 0;
        chunk_since_ = now;
      }
      if (chunk_takes_ >= kChunkTakes) chunk_now_ = chunk_least_;
      const int64_t predicted = position_ + (playing_ ? BytesIn(now - position_at_) : 0);
      position_ = std::clamp(predicted, read - Chunk(), read);
    }
    position_at_ = now;
    read_ = read;
    read_at_ = now;
    taken_most_ = std::max(taken_most_, read);
    playing_ = info->playing != 0;
    sink_usec_ = info->sink_usec;
  }

  // Lock held. What the stream holds and the sink has not yet taken, in
  // bytes; none while it is not known (before the first answer, after a
  // flush).
  std::optional<int64_t> LevelBytes(Clock::time_point now) const {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (!have_timing_ || !info || info->write_index_corrupt) return std::nullopt;
    const int64_t position =
        std::min(read_, position_ + (playing_ ? BytesIn(now - position_at_) : 0));
    return std::max<int64_t>(0, info->write_index - position);
  }

  // The loop's thread, lock held.
  void FollowDefault(const DefaultSinkWatch::Sink& sink) {
    if (sink.index == PA_INVALID_INDEX || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_stream_get_device_index(stream_) == sink.index) return;
    spdlog::info("Sound playout follows the default sink {}", sink.name);
    if (pa_operation* op = pa_context_move_sink_input_by_index(
            link_->context(), pa_stream_get_index(stream_), sink.index, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }

  // Lock held.
  std::string Reason() const {
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(link_->context()))) {
      return "the server ended the stream";
    }
    return link_->LastError();
  }

  static void OnEvent(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PlaybackStreamLinux*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
        PA_CONTEXT_IS_GOOD(pa_context_get_state(self->link_->context()))) {
      self->ended_ = true;
    }
    self->link_->Signal();
  }
  static void OnWritable(pa_stream*, size_t, void* userdata) {
    static_cast<PlaybackStreamLinux*>(userdata)->link_->Signal();
  }
  static void OnUnderflow(pa_stream*, void* userdata) {
    ++static_cast<PlaybackStreamLinux*>(userdata)->underruns_;
  }
  static void OnTiming(pa_stream*, int success, void* userdata) {
    auto* self = static_cast<PlaybackStreamLinux*>(userdata);
    self->timing_asked_ = false;
    if (success) self->NoteTiming();
    self->link_->Signal();
  }
  // Another sink (the default, or where the server rescued the stream):
  // its takes and its clock are its own.
  static void OnMoved(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PlaybackStreamLinux*>(userdata);
    const char* sink = pa_stream_get_device_name(stream);
    spdlog::info("Sound playout moved to {}", sink ? sink : "another sink");
    self->have_timing_ = false;
    self->chunk_before_ = self->chunk_now_ = self->chunk_least_ = 0;
    self->chunk_takes_ = 0;
    self->opened_at_ = self->taken_at_ = Clock::now();
    self->AskTiming(self->opened_at_, /*now_anyway=*/true);
  }

  const std::unique_ptr<PulseLink> link_;
  const uint32_t frame_bytes_;
  const bool playout_;
  pa_stream* stream_ = nullptr;
  uint32_t bytes_per_ms_ = 0;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> underruns_{0};
  std::string error_;  // main-loop lock held
  // The playout stream's own (main-loop lock held): the watch of the
  // default sink, and its level.
  std::unique_ptr<DefaultSinkWatch> watch_;
  Clock::time_point opened_at_;
  bool timing_asked_ = false;
  Clock::time_point asked_at_;
  Clock::time_point answered_at_;
  bool have_timing_ = false;
  int64_t read_ = 0;            // the sink's read index at the last answer
  Clock::time_point read_at_;
  int64_t taken_most_ = 0;      // the furthest read index seen
  Clock::time_point taken_at_;  // when it last moved on
  int64_t position_ = 0;        // the estimated play position, at position_at_
  Clock::time_point position_at_;
  bool playing_ = false;
  uint64_t sink_usec_ = 0;
  // What the sink takes at once: in this spell and the last, and this
  // spell's least take and count of takes so far.
  int64_t chunk_now_ = 0, chunk_before_ = 0;
  int64_t chunk_least_ = 0;
  int chunk_takes_ = 0;
  Clock::time_point chunk_since_;
};

std::unique_ptr<PlaybackStream> Open(const std::string& stream_name, uint32_t sample_rate,
                                     uint32_t channels, uint32_t target_ms, bool playout,
                                     std::string* error,
                                     std::shared_ptr<ServerWaitCancel> cancel) {
  std::string reason;
  auto link = PulseLink::Connect(&reason, std::move(cancel));
  if (link) {
    auto stream = std::make_unique<PlaybackStreamLinux>(std::move(link), channels, playout);
    if (stream->Connect(stream_name, sample_rate, channels, target_ms, &reason)) return stream;
  }
  if (error) *error = reason;
  return nullptr;
}

}  // namespace

std::unique_ptr<PlaybackStream> OpenPlaybackStream(const std::string& stream_name,
                                                   uint32_t sample_rate, uint32_t channels,
                                                   uint32_t target_ms, std::string* error,
                                                   std::shared_ptr<ServerWaitCancel> cancel) {
  return Open(stream_name, sample_rate, channels, target_ms, false, error, std::move(cancel));
}

std::unique_ptr<PlaybackStream> OpenPlayoutStream(const std::string& stream_name,
                                                  uint32_t sample_rate, uint32_t channels,
                                                  std::string* error,
                                                  std::shared_ptr<ServerWaitCancel> cancel) {
  return Open(stream_name, sample_rate, channels, 0, true, error, std::move(cancel));
}

}  // namespace pulseaudio
