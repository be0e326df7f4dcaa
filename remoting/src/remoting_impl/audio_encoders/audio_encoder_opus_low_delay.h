#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/opus/audio_encoder_opus_config.h"

struct OpusEncoder;

namespace remoting {

// Stereo Opus in 10 ms packets, from the codec's restricted low-delay mode:
// the host sends system sound, music and games more than speech, and this
// mode codes it all with the codec's transform part alone, which looks
// 2.5 ms ahead; WebRTC's own encoder asks for the general audio mode, whose
// switching between its speech and transform parts delays the sound 4 ms
// more. Any Opus decoder plays what it makes.
class AudioEncoderOpusLowDelay final : public webrtc::AudioEncoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr size_t kChannels = 2;
  static constexpr size_t kFrameSamples = kSampleRate / 100;  // per channel

  // Null when the codec refuses the settings.
  static std::unique_ptr<AudioEncoderOpusLowDelay> Create(
      const webrtc::AudioEncoderOpusConfig& config, int payload_type);
  ~AudioEncoderOpusLowDelay() override;

  int SampleRateHz() const override { return kSampleRate; }
  size_t NumChannels() const override { return kChannels; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return bitrate_bps_; }
  void Reset() override;
  void SetTargetBitrate(int target_bps) override;
  void OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                 absl::optional<int64_t> bwe_period_ms) override;
  absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> GetFrameLengthRange()
      const override;

  // How far the codec looks ahead, in samples per channel.
  int LookaheadSamples() const;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  AudioEncoderOpusLowDelay(OpusEncoder* encoder, int payload_type, int bitrate_bps);

  OpusEncoder* const encoder_;
  const int payload_type_;
  int bitrate_bps_;
};

}  // namespace remoting
