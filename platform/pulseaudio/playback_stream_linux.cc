// The playback stream on libpulse's asynchronous API: a small buffer the
// server asks to be topped up in small requests, written from the caller's
// thread as room appears.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>

#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/pulse_link_linux.h"

namespace pulseaudio {
namespace {

// The server asks for more as soon as this much room is free.
constexpr uint32_t kRequestMs = 5;
// The longest wait for the stream's level to come down to a mark: a little
// more than one 10 ms block. Beyond it the server's own request paces the
// writes.
constexpr auto kMostWaitForMark = std::chrono::milliseconds(12);
// Waits in a row that end so before the stream follows the server's
// requests for good.
constexpr int kMarksMissedToFollowRequests = 5;

class PlaybackStreamLinux : public PlaybackStream {
 public:
  PlaybackStreamLinux(std::unique_ptr<PulseLink> link, uint32_t channels)
      : link_(std::move(link)), frame_bytes_(channels * sizeof(int16_t)) {}

  ~PlaybackStreamLinux() override {
    PulseLink::Lock lock(*link_);
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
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
    // With latency adjustment the whole latency, the sink's included, is
    // about the target. The server starts (and restarts after an underrun)
    // as soon as one request's worth is queued, so that a late write costs
    // no more silence than its lateness; the writes that follow fill the
    // buffer up again at once.
    attr.tlength = target_ms * bytes_per_ms;
    attr.prebuf = kRequestMs * bytes_per_ms;
    attr.minreq = kRequestMs * bytes_per_ms;
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // No device: PULSE_SINK or the server's default sink.
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      *error = link_->LastError();
      return false;
    }
    return link_->WaitUntilReady(stream_, error);
  }

  bool Write(const int16_t* samples, size_t frames) override {
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    size_t left = frames * frame_bytes_;
    PulseLink::Lock lock(*link_);
    while (left > 0) {
      const size_t n = std::min(left, WaitForWholeFrames());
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
    return WaitForWholeFrames() > 0;
  }

  bool WaitUntilQueuedAtMost(uint64_t us) override {
    const auto give_up = std::chrono::steady_clock::now() + kMostWaitForMark;
    for (;;) {
      int64_t wait_us = 0;
      {
        PulseLink::Lock lock(*link_);
        if (interrupted_ || link_->cancelled()) return false;
        if (follow_requests_) return WaitForWholeFrames() > 0;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
          error_ = Reason();
          return false;
        }
        pa_usec_t latency = 0;
        int negative = 0;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        // No timing yet: the server's next request tells instead.
        if (!timing || pa_stream_get_latency(stream_, &latency, &negative) < 0) {
          return WaitForWholeFrames() > 0;
        }
        // What the stream itself holds: the sink's own latency is not ours
        // to wait out.
        const int64_t own = (negative ? -static_cast<int64_t>(latency)
                                      : static_cast<int64_t>(latency)) -
                            static_cast<int64_t>(timing->sink_usec);
        if (own <= static_cast<int64_t>(us)) {
          missed_marks_ = 0;
          return true;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
          // The level did not come down in time (a stall of the sink, or a
          // level the server misreports): the server's request paces this
          // write. When that keeps happening, the level the server reports
          // does not follow the sound, and its requests pace the writes
          // for the rest of this stream.
          if (++missed_marks_ >= kMarksMissedToFollowRequests) {
            follow_requests_ = true;
            spdlog::info("Sound playout: the stream's level stays above {} ms; writing as the "
                         "server asks",
                         us / 1000);
          }
          return WaitForWholeFrames() > 0;
        }
        wait_us = own - static_cast<int64_t>(us);
      }
      // The interpolated latency falls with the sink's clock; look again at
      // least every 2 ms, so that an interrupt is seen soon.
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait_us, 2000)));
    }
  }

  uint64_t BufferTargetUs() override {
    PulseLink::Lock lock(*link_);
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    if (!attr || bytes_per_ms_ == 0) return 0;
    return static_cast<uint64_t>(attr->tlength) * 1000 / bytes_per_ms_;
  }

  uint64_t Underruns() override { return underruns_; }

  void SetTargetLatency(uint32_t ms) override {
    PulseLink::Lock lock(*link_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(stream_);
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = ms * bytes_per_ms_;
    attr.prebuf = attr.minreq = kRequestMs * bytes_per_ms_;
    attr.fragsize = static_cast<uint32_t>(-1);
    // The answer needs no waiting for: the stream goes on meanwhile.
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }

  uint64_t LatencyUs() override {
    PulseLink::Lock lock(*link_);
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
  // failed (error_ says why).
  size_t WaitForWholeFrames() {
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
      link_->Wait();
    }
  }

  // Lock held.
  std::string Reason() const {
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(link_->context()))) {
      return "the server ended the stream";
    }
    return link_->LastError();
  }

  static void OnEvent(pa_stream*, void* userdata) {
    static_cast<PlaybackStreamLinux*>(userdata)->link_->Signal();
  }
  static void OnWritable(pa_stream*, size_t, void* userdata) {
    static_cast<PlaybackStreamLinux*>(userdata)->link_->Signal();
  }
  static void OnUnderflow(pa_stream*, void* userdata) {
    ++static_cast<PlaybackStreamLinux*>(userdata)->underruns_;
  }

  const std::unique_ptr<PulseLink> link_;
  const uint32_t frame_bytes_;
  pa_stream* stream_ = nullptr;
  uint32_t bytes_per_ms_ = 0;
  std::atomic<bool> interrupted_{false};
  std::atomic<uint64_t> underruns_{0};
  bool follow_requests_ = false;  // main-loop lock held
  int missed_marks_ = 0;           // main-loop lock held
  std::string error_;  // main-loop lock held
};

}  // namespace

std::unique_ptr<PlaybackStream> OpenPlaybackStream(const std::string& stream_name,
                                                   uint32_t sample_rate, uint32_t channels,
                                                   uint32_t target_ms, std::string* error,
                                                   std::shared_ptr<ServerWaitCancel> cancel) {
  std::string reason;
  auto link = PulseLink::Connect(&reason, std::move(cancel));
  if (link) {
    auto stream = std::make_unique<PlaybackStreamLinux>(std::move(link), channels);
    if (stream->Connect(stream_name, sample_rate, channels, target_ms, &reason)) return stream;
  }
  if (error) *error = reason;
  return nullptr;
}

}  // namespace pulseaudio
