#include "platform/pulseaudio/pulse_audio.h"

#include <pthread.h>
#include <sched.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace pulseaudio {
namespace {

constexpr char kClientName[] = "Velmora";
// The server's own name for the monitor of its current default sink.
constexpr char kDefaultMonitor[] = "@DEFAULT_MONITOR@";

class MonitorRecorderLinux : public MonitorRecorder {
 public:
  ~MonitorRecorderLinux() override { Stop(); }

  void Start(Handler handler) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this, handler = std::move(handler)] { Run(handler); });
  }

  void Stop() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(const Handler& handler) {
    pthread_setname_np(pthread_self(), "audio_queue");
    RaiseToAudioPriority();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, kChannels};
    const uint32_t fragment_bytes = kFragmentFrames * kChannels * sizeof(float);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = fragment_bytes;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, kDefaultMonitor,
                                      "system sound", &spec, nullptr, &attr, &error);
    if (!stream) {
      spdlog::error("System sound capture unavailable: {}", pa_strerror(error));
      return;
    }
    spdlog::info("System sound capture started");
    std::vector<float> interleaved(kFragmentFrames * kChannels);
    std::vector<float> planes(kFragmentFrames * kChannels);
    while (!stop_) {
      if (pa_simple_read(stream, interleaved.data(), fragment_bytes, &error) < 0) {
        spdlog::error("System sound capture failed: {}", pa_strerror(error));
        break;
      }
      for (uint32_t t = 0; t < kFragmentFrames; ++t) {
        for (uint32_t c = 0; c < kChannels; ++c) {
          planes[c * kFragmentFrames + t] = interleaved[t * kChannels + c];
        }
      }
      SoundBuffer buffer;
      buffer.data = planes.data();
      buffer.byte_count = fragment_bytes;
      buffer.sample_rate = kSampleRate;
      buffer.channel_count = kChannels;
      buffer.bits_per_channel = 32;
      buffer.format_flags = kFormatIsFloat | kFormatIsNonInterleaved;
      buffer.frame_count = kFragmentFrames;
      if (handler) handler(buffer);
    }
    pa_simple_free(stream);
    spdlog::info("System sound capture stopped");
  }

  std::mutex lock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class PlaybackStreamLinux : public PlaybackStream {
 public:
  PlaybackStreamLinux(pa_simple* stream, uint32_t channels) : stream_(stream), channels_(channels) {}
  ~PlaybackStreamLinux() override { pa_simple_free(stream_); }

  bool Write(const int16_t* samples, size_t frames) override {
    int error = 0;
    return pa_simple_write(stream_, samples, frames * channels_ * sizeof(int16_t), &error) >= 0;
  }

  uint64_t LatencyUs() override {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
    return latency == static_cast<pa_usec_t>(-1) ? 0 : latency;
  }

 private:
  pa_simple* stream_;
  const uint32_t channels_;
};

}  // namespace

bool RaiseToAudioPriority() {
  // The level WebRTC gives its own audio device threads: above its media
  // task queues (and the video encoder threads they start), which run as
  // real-time threads too where allowed. The thread blocks on the server
  // between buffers.
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

std::unique_ptr<MonitorRecorder> CreateMonitorRecorder() {
  return std::make_unique<MonitorRecorderLinux>();
}

std::unique_ptr<PlaybackStream> OpenPlaybackStream(const std::string& stream_name,
                                                   uint32_t sample_rate, uint32_t channels,
                                                   uint32_t target_ms, std::string* error) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, sample_rate, static_cast<uint8_t>(channels)};
  const uint32_t bytes_per_ms = sample_rate / 1000 * channels * sizeof(int16_t);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = target_ms * bytes_per_ms;
  // Start (and restart after an underrun) as soon as 10 ms are queued.
  attr.prebuf = 10 * bytes_per_ms;
  attr.minreq = 10 * bytes_per_ms;
  attr.fragsize = static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple* stream = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr,
                                    stream_name.c_str(), &spec, nullptr, &attr, &code);
  if (!stream) {
    if (error) *error = pa_strerror(code);
    return nullptr;
  }
  return std::make_unique<PlaybackStreamLinux>(stream, channels);
}

}  // namespace pulseaudio
