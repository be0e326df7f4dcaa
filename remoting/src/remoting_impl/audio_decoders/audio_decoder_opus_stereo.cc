/*
 * Turns a peer's SDP Opus format into a decoder configuration, advertises a single stereo format
 * and has WebRTC's stock Opus decoder built from the result. The functions are static and share no
 * state: the caller passes the Config from SdpToConfig on to MakeAudioDecoder, which checks it
 * again because a Config can also be filled in by hand.
 */
#include "remoting/src/remoting_impl/audio_decoders/audio_decoder_opus_stereo.h"

#include <spdlog/spdlog.h>

#include "absl/strings/match.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"

namespace remoting {

namespace {
constexpr int kRate = 48000;
constexpr int kStereo = 2;
}  // namespace

bool AudioDecoderOpusStereo::Config::IsOk() const {
  // Wider than what SdpToConfig produces: 16000 Hz passes here, while a parsed format comes out at
  // 48000.
  return (sample_rate_hz == 48000 || sample_rate_hz == 16000) &&
         (num_channels == 1 || num_channels == 2);
}

absl::optional<AudioDecoderOpusStereo::Config> AudioDecoderOpusStereo::SdpToConfig(
    const webrtc::SdpAudioFormat& format) {
  // Stays unset for a "stereo" value other than "0" or "1", so "2" is refused below instead of
  // falling back to a default.
  absl::optional<int> channels;
  const auto stereo = format.parameters.find("stereo");
  if (stereo == format.parameters.end() || stereo->second == "1") {
    channels = 2;
  } else if (stereo->second == "0") {
    channels = 1;
  }
  // The format's own channel count must be 2 even for mono; the channels to decode come from
  // "stereo" alone.
  if (!absl::EqualsIgnoreCase(format.name, "opus") || format.clockrate_hz != kRate ||
      format.num_channels != kStereo || !channels) {
    return absl::nullopt;
  }
  Config config;
  config.sample_rate_hz = kRate;
  config.num_channels = *channels;
  return config;
}

void AudioDecoderOpusStereo::AppendSupportedDecoders(std::vector<webrtc::AudioCodecSpec>* specs) {
  spdlog::info("AppendSupportedDecoders audio");
  webrtc::AudioCodecInfo info(kRate, kStereo, 64000, 6000, 510000);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  specs->push_back({webrtc::SdpAudioFormat("opus", kRate, kStereo,
                                           {{"minptime", "10"},
                                            {"stereo", "1"},
                                            {"sprop-stereo", "1"},
                                            {"useinbandfec", "1"}}),
                    info});
}

std::unique_ptr<webrtc::AudioDecoder> AudioDecoderOpusStereo::MakeAudioDecoder(
    Config config, absl::optional<webrtc::AudioCodecPairId> codec_pair_id,
    const webrtc::FieldTrialsView* field_trials) {
  spdlog::info("MakeAudioDecoder");
  if (!config.IsOk()) return nullptr;
  webrtc::AudioDecoderOpus::Config opus;
  opus.sample_rate_hz = config.sample_rate_hz;
  opus.num_channels = config.num_channels;
  return webrtc::AudioDecoderOpus::MakeAudioDecoder(opus, codec_pair_id, field_trials);
}

}  // namespace remoting
