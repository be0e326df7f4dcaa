/*
 * Adapts a MonitorRecorder to the AudioProducer interface. While recording, each SoundBuffer is
 * re-described as an AudioBuffer and passed straight to the sink within the recorder's callback,
 * with no queue or copy in between. Installing registers a factory that builds one producer around
 * a new recorder per call, and destroying a producer stops its recorder first.
 */
#include "platform/pulseaudio/system_sound_producer.h"

#include <spdlog/spdlog.h>

namespace pulseaudio {

namespace sck = screen_capture;

SystemSoundProducer::SystemSoundProducer(std::unique_ptr<MonitorRecorder> recorder)
    : recorder_(std::move(recorder)) {}

SystemSoundProducer::~SystemSoundProducer() { Stop(); }

bool SystemSoundProducer::Start(const sck::AudioFormatRequest& format, Sink sink) {
  // A differing request is logged, not refused or resampled: a stream that asks for 44,100 Hz
  // still gets buffers described with the recorder's own values.
  if (format.sample_rate != static_cast<int32_t>(MonitorRecorder::kSampleRate) ||
      format.channel_count != static_cast<int32_t>(MonitorRecorder::kChannels)) {
    spdlog::info("System sound is recorded at {} Hz, {} channels", MonitorRecorder::kSampleRate,
                 MonitorRecorder::kChannels);
  }
  recorder_->Start([sink = std::move(sink)](const SoundBuffer& sound) {
    sck::AudioBuffer buffer;
    buffer.data = sound.data;
    buffer.byte_length = sound.byte_count;
    buffer.description.sample_rate = sound.sample_rate;
    buffer.description.format_flags =
        ((sound.format_flags & kFormatIsFloat) ? sck::kAudioFormatFlagIsFloat : 0u) |
        ((sound.format_flags & kFormatIsNonInterleaved) ? sck::kAudioFormatFlagIsNonInterleaved
                                                        : 0u);
    buffer.description.bits_per_channel = sound.bits_per_channel;
    buffer.description.channels_per_frame = sound.channel_count;
    buffer.frame_count = sound.frame_count;
    if (sink) sink(buffer);
  });
  return true;
}

void SystemSoundProducer::Stop() { recorder_->Stop(); }

void InstallSystemSoundProducer() {
  sck::SetAudioProducerFactory(
      [] { return std::make_unique<SystemSoundProducer>(CreateMonitorRecorder()); });
}

}  // namespace pulseaudio
