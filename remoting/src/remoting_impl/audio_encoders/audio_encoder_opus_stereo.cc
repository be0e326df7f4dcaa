#include "remoting/src/remoting_impl/audio_encoders/audio_encoder_opus_stereo.h"

#include <spdlog/spdlog.h>

#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "remoting/src/remoting_impl/audio_encoders/audio_encoder_opus_low_delay.h"

namespace remoting {

namespace {
constexpr int kStereo = 2;
// Packets of 10 ms: half the wait of WebRTC's default 20 ms before a packet
// leaves, and the viewer's jitter buffer holds less.
constexpr int kFrameSizeMs = 10;
}  // namespace

absl::optional<AudioEncoderOpusStereo::Config> AudioEncoderOpusStereo::SdpToConfig(
    const webrtc::SdpAudioFormat& format) {
  auto config = webrtc::AudioEncoderOpus::SdpToConfig(format);
  if (config) {
    config->num_channels = kStereo;
    config->frame_size_ms = kFrameSizeMs;
  }
  return config;
}

void AudioEncoderOpusStereo::AppendSupportedEncoders(std::vector<webrtc::AudioCodecSpec>* specs) {
  std::vector<webrtc::AudioCodecSpec> opus;
  webrtc::AudioEncoderOpus::AppendSupportedEncoders(&opus);
  for (auto& spec : opus) {
    spec.format.parameters.emplace("stereo", "1");
    // The encoder always sends two channels; this build's offers take the
    // sending side's parameters, so it says so here.
    spec.format.parameters.emplace("sprop-stereo", "1");
    spec.info.num_channels = kStereo;
    specs->push_back(std::move(spec));
  }
}

webrtc::AudioCodecInfo AudioEncoderOpusStereo::QueryAudioEncoder(const Config& config) {
  webrtc::AudioCodecInfo info = webrtc::AudioEncoderOpus::QueryAudioEncoder(config);
  info.num_channels = kStereo;
  return info;
}

std::unique_ptr<webrtc::AudioEncoder> AudioEncoderOpusStereo::MakeAudioEncoder(
    const Config& config, int payload_type, absl::optional<webrtc::AudioCodecPairId> codec_pair_id,
    const webrtc::FieldTrialsView* field_trials) {
  spdlog::info("Create audio encoder");
  return AudioEncoderOpusLowDelay::Create(config, payload_type);
}

}  // namespace remoting
