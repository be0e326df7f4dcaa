// Plugs the PulseAudio monitor recorder into the capture streams: once
// installed, every stream that captures audio records the default sink's
// monitor while it runs.
#pragma once

#include <memory>

#include "platform/pulseaudio/pulse_audio.h"
#include "platform/screen_capture/audio_producer.h"

namespace pulseaudio {

class SystemSoundProducer : public screen_capture::AudioProducer {
 public:
  explicit SystemSoundProducer(std::unique_ptr<MonitorRecorder> recorder);
  ~SystemSoundProducer() override;

  // Records at the recorder's fixed format (48,000 Hz, stereo, planar
  // float32), which is what the capture asks for; the buffers describe
  // themselves. Without a server the recorder logs it and the stream runs
  // silent.
  bool Start(const screen_capture::AudioFormatRequest& format, Sink sink) override;
  void Stop() override;

 private:
  std::unique_ptr<MonitorRecorder> recorder_;
};

// Makes every later capture stream record the system sound (main thread,
// before the capture starts).
void InstallSystemSoundProducer();

}  // namespace pulseaudio
