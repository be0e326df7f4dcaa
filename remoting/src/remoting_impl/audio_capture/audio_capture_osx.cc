/*
 * Adding a sink marks the source live and installs a callback in the capture. Buffers arriving
 * there go through OnAudioData, which checks format and size, converts the samples and passes full
 * blocks to the sink. Removing the sink or destroying the source puts an empty callback in its
 * place. The sink pointer and state are shared between threads under sink_lock_, while the partial
 * block and its format belong to the audio thread.
 */
#include "remoting/src/remoting_impl/audio_capture/audio_capture_osx.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace remoting {

namespace {
// The same scale serves both signs, so -32768 is never produced.
constexpr float kFullScale = 32767.0f;
}  // namespace

AudioCaptureOSX::AudioCaptureOSX(std::weak_ptr<VideoCaptureInterface> capture)
    : capture_(std::move(capture)) {}

AudioCaptureOSX::~AudioCaptureOSX() {
  // The capture must not call into a source that is gone.
  Stop();
}

void AudioCaptureOSX::AddSink(webrtc::AudioTrackSinkInterface* sink) {
  {
    // The lock is released before Start(): OnAudioData takes it while the capture holds its
    // callback lock, and the opposite order here could deadlock.
    std::lock_guard<std::mutex> guard(sink_lock_);
    if (sink != sink_) spdlog::info("Audio track changed, added");
    if (!sink) {
      spdlog::error("Add audio sink failed, null");
      return;
    }
    sink_ = sink;
    state_ = kLive;
  }
  Start();
}

void AudioCaptureOSX::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
  Stop();
  std::lock_guard<std::mutex> guard(sink_lock_);
  if (sink_) spdlog::info("Audio track changed, removed");
  state_ = kEnded;
  sink_ = nullptr;
}

webrtc::MediaSourceInterface::SourceState AudioCaptureOSX::state() const {
  std::lock_guard<std::mutex> guard(sink_lock_);
  return state_;
}

const cricket::AudioOptions AudioCaptureOSX::options() const {
  cricket::AudioOptions options;
  options.echo_cancellation = false;
  options.auto_gain_control = false;
  options.noise_suppression = false;
  options.highpass_filter = false;
  options.stereo_swapping = false;
  options.audio_jitter_buffer_max_packets = 0;
  options.audio_jitter_buffer_fast_accelerate = true;
  options.audio_jitter_buffer_min_delay_ms = 0;
  return options;
}

void AudioCaptureOSX::Start() {
  if (auto capture = capture_.lock()) {
    capture->SetAudioCallback(
        [this](const void* data, size_t byte_count,
               const VideoCaptureInterface::AudioCallbackInfo& info) {
          OnAudioData(data, byte_count, info);
        });
  }
}

void AudioCaptureOSX::Stop() {
  if (auto capture = capture_.lock()) capture->SetAudioCallback({});
}

int16_t AudioCaptureOSX::ConvertSample(float x) {
  if (x < -1.0f) return -32767;
  if (x > 1.0f) return 32767;
  // NaN is silence. The default rounding mode rounds ties to even.
  if (std::isnan(x)) return 0;
  // For 0.5 the product is 16383.5, a tie that goes to the even 16384; 0.75 gives 24575.25 and so
  // 24575.
  return static_cast<int16_t>(std::nearbyint(x * kFullScale));
}

void AudioCaptureOSX::OnAudioData(const void* data, size_t byte_count,
                                  const VideoCaptureInterface::AudioCallbackInfo& info) {
  const uint32_t rate = info.sample_rate;
  const uint32_t channels = info.channel_count;
  const uint32_t frames = info.frame_count;
  // Frames in 10 ms: 480 at 48000 Hz, 441 at 44100 Hz. A rate below 100 gives 0 and is refused
  // below.
  const size_t chunk = rate / 100;
  if (info.bits_per_sample != 32 || channels == 0 || chunk == 0 || (!data && frames != 0)) {
    spdlog::error("Unsupported audio buffer: {} Hz, {} channels, {} bits", rate, channels,
                  info.bits_per_sample);
    return;
  }
  // The planes are read only when the byte count covers exactly what the
  // frame and channel counts promise.
  const uint64_t expected = static_cast<uint64_t>(frames) * channels * sizeof(float);
  if (byte_count != expected) {
    spdlog::error("Audio buffer size mismatch: {} bytes for {} frames of {} channels", byte_count,
                  frames, channels);
    return;
  }
  // Samples of two formats cannot share a block, so a change drops the partial one. Refused
  // buffers return earlier and leave it intact.
  if (rate != pending_rate_ || channels != pending_channels_) {
    pending_frames_ = 0;
    pending_rate_ = rate;
    pending_channels_ = channels;
  }
  // With an unchanged format the size stays the same, and the frames kept from the last buffer
  // survive.
  buffer_.resize(chunk * channels);

  const float* planes = static_cast<const float*>(data);
  size_t frame = 0;
  while (frame < frames) {
    // At 48000 Hz, 1024 frames run as 480, 480 and 64; the next buffer then starts with a run of
    // 416.
    const size_t run = std::min<size_t>(chunk - pending_frames_, frames - frame);
    for (size_t t = 0; t < run; ++t) {
      for (uint32_t c = 0; c < channels; ++c) {
        // Planes lie one after another. In a stereo buffer of 480 frames, the right sample of
        // frame 1 is at index 481 and goes to slot 3 of an empty block.
        buffer_[(pending_frames_ + t) * channels + c] =
            ConvertSample(planes[static_cast<size_t>(c) * frames + frame + t]);
      }
    }
    pending_frames_ += run;
    frame += run;
    if (pending_frames_ < chunk) break;  // completed by the next buffer
    pending_frames_ = 0;
    // Held through OnData, so RemoveSink cannot return while its sink is still receiving a block.
    std::lock_guard<std::mutex> guard(sink_lock_);
    if (!sink_) return;  // nobody listens: the rest is dropped
    sink_->OnData(buffer_.data(), 16, static_cast<int>(rate), channels, chunk);
  }
}

}  // namespace remoting
