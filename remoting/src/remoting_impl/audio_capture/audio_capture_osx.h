// The host's audio source behind the track "AudioTrack": takes the capture's
// planar float sound, converts it to interleaved 16-bit 10 ms blocks and
// hands them to WebRTC's send path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: the default PulseAudio sink's monitor via platform/screen_capture and platform/pulseaudio.
class AudioCaptureOSX : public webrtc::Notifier<webrtc::AudioSourceInterface> {
 public:
  explicit AudioCaptureOSX(std::weak_ptr<VideoCaptureInterface> capture);
  ~AudioCaptureOSX() override;

  // WebRTC's threads. Sets (or forgets) the one sink and installs (or
  // removes) the conversion as the capture's audio callback.
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override;
  void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override;

  SourceState state() const override;
  bool remote() const override { return false; }
  const cricket::AudioOptions options() const override;

  // Install the conversion as the capture's audio callback, or an empty
  // one. Nothing happens once the capture is gone. Never called with the
  // sink lock held.
  void Start();
  void Stop();

  // The conversion, run on the capture's audio thread (one call at a time,
  // under the capture's audio-callback lock): planar 32-bit float in, 16-bit
  // interleaved 10 ms blocks out. A partial block at the end of a buffer is
  // kept and completed by the next buffer.
  void OnAudioData(const void* data, size_t byte_count,
                   const VideoCaptureInterface::AudioCallbackInfo& info);

  // One float sample as a 16-bit one: clamped to +-32767, rounded to the
  // nearest integer with ties to even.
  static int16_t ConvertSample(float x);

 private:
  const std::weak_ptr<VideoCaptureInterface> capture_;

  mutable std::mutex sink_lock_;
  webrtc::AudioTrackSinkInterface* sink_ = nullptr;
  SourceState state_ = kInitializing;

  // Conversion state (audio thread only): the current 10 ms block, how many
  // frames of it are filled, and the format it is being filled in.
  std::vector<int16_t> buffer_;
  size_t pending_frames_ = 0;
  uint32_t pending_rate_ = 0;
  uint32_t pending_channels_ = 0;
};

}  // namespace remoting
