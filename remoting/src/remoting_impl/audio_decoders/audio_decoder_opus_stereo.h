// Opus decoder traits for WebRTC's audio decoder factory template: stereo by
// default, mono only when the peer says "stereo" "0".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"
#include "api/field_trials_view.h"

namespace remoting {

struct AudioDecoderOpusStereo {
  struct Config {
    // 48,000 or 16,000 Hz with one or two channels.
    bool IsOk() const;
    int32_t sample_rate_hz = 48000;
    int32_t num_channels = 2;
  };
  // "opus" (any case) at 48,000 Hz with two channels; "stereo" absent or
  // "1" gives two channels, "0" one; anything else gives none.
  static absl::optional<Config> SdpToConfig(const webrtc::SdpAudioFormat& format);
  // Logs "AppendSupportedDecoders audio"; the one stereo Opus entry.
  static void AppendSupportedDecoders(std::vector<webrtc::AudioCodecSpec>* specs);
  // Logs "MakeAudioDecoder"; null unless the configuration is valid.
  static std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(
      Config config, absl::optional<webrtc::AudioCodecPairId> codec_pair_id = absl::nullopt,
      const webrtc::FieldTrialsView* field_trials = nullptr);
};

}  // namespace remoting
