// The sound side of a capture stream. A stream that captures audio creates
// one producer through the installed factory when it starts and stops it
// when it stops; the producer records the system's sound and hands each
// buffer to the stream, which delivers it to its audio output on the audio
// queue. Without a factory a stream delivers no sound.
#pragma once

#include <functional>
#include <memory>

#include "platform/screen_capture/screen_capture.h"

namespace screen_capture {

struct AudioFormatRequest {
  int32_t sample_rate = 48000;
  int32_t channel_count = 2;
  bool excludes_current_process_audio = true;
};

class AudioProducer {
 public:
  // Called on the producer's own thread with planar float buffers
  // (kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 32 bits);
  // the data need only stay valid during the call.
  using Sink = std::function<void(const AudioBuffer& buffer)>;

  virtual ~AudioProducer() = default;
  // Starts recording; false when it cannot (the stream then runs silent).
  virtual bool Start(const AudioFormatRequest& format, Sink sink) = 0;
  // Stops; no sink call runs once it returns.
  virtual void Stop() = 0;
};

using AudioProducerFactory = std::function<std::unique_ptr<AudioProducer>()>;
// Installs the factory every later stream uses (an empty one removes it).
void SetAudioProducerFactory(AudioProducerFactory factory);
// A new producer from the installed factory; null without one.
std::unique_ptr<AudioProducer> CreateAudioProducer();

}  // namespace screen_capture
