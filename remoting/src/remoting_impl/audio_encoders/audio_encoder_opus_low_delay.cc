/*
 * Turns 10 ms blocks of 48 kHz stereo PCM into Opus packets, one packet per block. Create opens
 * the codec state and applies the bit rate, complexity and VBR choice before it hands out an
 * object, so EncodeImpl does no setup of its own. The object owns that state until its destructor
 * frees it. Reset, the bit rate setters and EncodeImpl share it without a lock, so their calls
 * must not overlap.
 */
#include "remoting/src/remoting_impl/audio_encoders/audio_encoder_opus_low_delay.h"

#include <opus.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace remoting {

namespace {
// What a 10 ms packet may take at most: far above the highest bit rate.
constexpr size_t kMaxPacketBytes = 1500;
}  // namespace

std::unique_ptr<AudioEncoderOpusLowDelay> AudioEncoderOpusLowDelay::Create(
    const webrtc::AudioEncoderOpusConfig& config, int payload_type) {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(kSampleRate, static_cast<int>(kChannels),
                                             OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  if (!encoder || error != OPUS_OK) {
    spdlog::error("Opus encoder creation failed: {}", opus_strerror(error));
    return nullptr;
  }
  // With no bit rate configured this starts from 32000 * 2 = 64000 bit/s.
  const int bitrate = std::clamp(config.bitrate_bps.value_or(32000 * static_cast<int>(kChannels)),
                                 webrtc::AudioEncoderOpusConfig::kMinBitrateBps,
                                 webrtc::AudioEncoderOpusConfig::kMaxBitrateBps);
  // From here the object owns the codec state, so the early return below frees it through the
  // destructor. Plain new is needed because std::make_unique cannot reach the private constructor.
  std::unique_ptr<AudioEncoderOpusLowDelay> out(
      new AudioEncoderOpusLowDelay(encoder, payload_type, bitrate));
  if (opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate)) != OPUS_OK ||
      opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(std::clamp(config.complexity, 0, 10))) !=
          OPUS_OK ||
      opus_encoder_ctl(encoder, OPUS_SET_VBR(config.cbr_enabled ? 0 : 1)) != OPUS_OK) {
    spdlog::error("Opus encoder settings refused");
    return nullptr;
  }
  return out;
}

AudioEncoderOpusLowDelay::AudioEncoderOpusLowDelay(OpusEncoder* encoder, int payload_type,
                                                   int bitrate_bps)
    : encoder_(encoder), payload_type_(payload_type), bitrate_bps_(bitrate_bps) {}

AudioEncoderOpusLowDelay::~AudioEncoderOpusLowDelay() { opus_encoder_destroy(encoder_); }

void AudioEncoderOpusLowDelay::Reset() { opus_encoder_ctl(encoder_, OPUS_RESET_STATE); }

void AudioEncoderOpusLowDelay::SetTargetBitrate(int target_bps) {
  const int bitrate = std::clamp(target_bps, webrtc::AudioEncoderOpusConfig::kMinBitrateBps,
                                 webrtc::AudioEncoderOpusConfig::kMaxBitrateBps);
  if (bitrate == bitrate_bps_) return;
  // The stored rate moves only once the codec has taken it, so GetTargetBitrate reports the rate
  // in force and a refused value is tried again on the next call.
  if (opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate)) == OPUS_OK) bitrate_bps_ = bitrate;
}

void AudioEncoderOpusLowDelay::OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                                         absl::optional<int64_t>) {
  SetTargetBitrate(target_audio_bitrate_bps);
}

absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>>
AudioEncoderOpusLowDelay::GetFrameLengthRange() const {
  return std::make_pair(webrtc::TimeDelta::Millis(10), webrtc::TimeDelta::Millis(10));
}

int AudioEncoderOpusLowDelay::LookaheadSamples() const {
  // Stays 0 if the request fails; 2.5 ms at 48 kHz is 120 samples.
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
  return lookahead;
}

webrtc::AudioEncoder::EncodedInfo AudioEncoderOpusLowDelay::EncodeImpl(
    uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio, rtc::Buffer* encoded) {
  EncodedInfo info;
  info.encoded_timestamp = rtp_timestamp;
  info.payload_type = payload_type_;
  info.send_even_if_empty = true;
  info.encoder_type = CodecType::kOpus;
  // The block must hold 480 * 2 = 960 interleaved samples. opus_encode is not told the length of
  // its input, so a shorter block would be read past its end.
  if (audio.size() != kFrameSamples * kChannels) {
    spdlog::error("Opus encoder given {} samples for a 10 ms block", audio.size());
    return info;
  }
  // AppendData offers room for kMaxPacketBytes after what the buffer already holds and keeps only
  // as many bytes as the lambda returns; returning 0 on failure therefore appends nothing.
  info.encoded_bytes =
      encoded->AppendData(kMaxPacketBytes, [&](rtc::ArrayView<uint8_t> out) -> size_t {
        const opus_int32 n = opus_encode(encoder_, audio.data(), static_cast<int>(kFrameSamples),
                                         out.data(), static_cast<opus_int32>(out.size()));
        if (n < 0) {
          spdlog::error("Opus encoding failed: {}", opus_strerror(n));
          return 0;
        }
        return static_cast<size_t>(n);
      });
  info.speech = info.encoded_bytes > 0;
  return info;
}

}  // namespace remoting
