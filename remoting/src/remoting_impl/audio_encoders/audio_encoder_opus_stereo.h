// Opus encoder traits for WebRTC's audio encoder factory template: WebRTC's
// own Opus encoder, always with two channels and 10 ms frames, offered with
// "stereo" "1".
#pragma once

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_encoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/audio_codecs/opus/audio_encoder_opus_config.h"
#include "api/field_trials_view.h"

namespace remoting {

struct AudioEncoderOpusStereo {
  using Config = webrtc::AudioEncoderOpusConfig;
  // WebRTC's Opus configuration for the format, with two channels and 10 ms
  // frames.
  static absl::optional<Config> SdpToConfig(const webrtc::SdpAudioFormat& format);
  // WebRTC's Opus entries, each with "stereo" "1" and "sprop-stereo" "1"
  // (unless already given) and two channels.
  static void AppendSupportedEncoders(std::vector<webrtc::AudioCodecSpec>* specs);
  static webrtc::AudioCodecInfo QueryAudioEncoder(const Config& config);
  // Logs "Create audio encoder".
  static std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(
      const Config& config, int payload_type,
      absl::optional<webrtc::AudioCodecPairId> codec_pair_id = absl::nullopt,
      const webrtc::FieldTrialsView* field_trials = nullptr);
};

}  // namespace remoting
