/*
 * Turns one ordered format list into WebRTC's codec offer, its encoders and its fallback choice.
 * The constructor fixes the codec order, and that order is both the offered preference and the
 * path followed when an encoder breaks. The selector records the format WebRTC reports as current,
 * then looks it up in the list on a breakage. It points at the factory's own list, so it must not
 * be used after the factory is gone.
 */
#include "remoting/src/remoting_impl/video_encoders/video_encoder_factory.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "platform/video_codec/compression_session.h"

namespace remoting {
namespace {

std::string Parameter(const webrtc::SdpVideoFormat& format, const char* name) {
  auto it = format.parameters.find(name);
  return it == format.parameters.end() ? std::string() : it->second;
}

// The H.265 profile when the format names none is Main (1).
std::string H265Profile(const webrtc::SdpVideoFormat& format) {
  const std::string profile = Parameter(format, "profile-id");
  return profile.empty() ? "1" : profile;
}

// An H.265 entry without a profile-id equals one that says "1", while a missing
// interop-constraints matches only a missing or empty one.
bool SameFormat(const webrtc::SdpVideoFormat& entry, const webrtc::SdpVideoFormat& current) {
  if (entry.name != current.name) return false;
  if (entry.name != "H265") return true;
  return H265Profile(entry) == H265Profile(current) &&
         Parameter(entry, "interop-constraints") == Parameter(current, "interop-constraints");
}

}  // namespace

VideoEncoderFactory::VideoEncoderSelector::VideoEncoderSelector(const VideoFormats* formats)
    : formats_(formats) {}

void VideoEncoderFactory::VideoEncoderSelector::OnCurrentEncoder(
    const webrtc::SdpVideoFormat& format) {
  current_ = format;
}

absl::optional<webrtc::SdpVideoFormat> VideoEncoderFactory::VideoEncoderSelector::OnAvailableBitrate(
    const webrtc::DataRate&) {
  // No value means no switch: bitrate, like resolution below, never changes the codec.
  return absl::nullopt;
}

absl::optional<webrtc::SdpVideoFormat> VideoEncoderFactory::VideoEncoderSelector::OnResolutionChange(
    const webrtc::RenderResolution&) {
  return absl::nullopt;
}

absl::optional<webrtc::SdpVideoFormat> VideoEncoderFactory::VideoEncoderSelector::OnEncoderBroken() {
  spdlog::info("On encoder broken {}", current_.name);
  const std::vector<webrtc::SdpVideoFormat> formats = formats_->GetSupportedFormats();
  if (formats.size() == 1) return formats.front();
  // The loop stops before the last entry so that i + 1 stays in range. With distinct formats A, B,
  // C, a broken A gives B; a broken C, or a format not listed, gives C.
  for (size_t i = 0; i + 1 < formats.size(); ++i) {
    if (SameFormat(formats[i], current_)) return formats[i + 1];
  }
  return formats.back();
}

bool VideoEncoderFactory::PreferH265() {
  // Only presence counts, so even a value of "0" prefers H.265, and the hardware query is then
  // skipped.
  return std::getenv("VELMORA_PREFER_H265") != nullptr ||
         video_codec::HasHardwareEncoder(video_codec::CodecType::kHEVC);
}

VideoEncoderFactory::VideoEncoderFactory(std::weak_ptr<VideoCaptureInterface> capture,
                                         HardwareEncoderMaker make_encoder,
                                         std::optional<bool> h265_first)
    : capture_(std::move(capture)), make_encoder_(std::move(make_encoder)) {
  // The argument of value_or is evaluated first, so PreferH265() runs even when the caller has
  // decided.
  const bool first = h265_first.value_or(PreferH265());
  if (first) {
    formats_.Add(VideoCodecType::kH265);
    formats_.Add(VideoCodecType::kH264);
  } else {
    formats_.Add(VideoCodecType::kH264);
    formats_.Add(VideoCodecType::kH265);
  }
}

std::vector<webrtc::SdpVideoFormat> VideoEncoderFactory::GetSupportedFormats() const {
  return formats_.GetSupportedFormats();
}

std::unique_ptr<webrtc::VideoEncoder> VideoEncoderFactory::CreateVideoEncoder(
    const webrtc::SdpVideoFormat& format) {
  const auto type = VideoCodecTypeFromSdpVideoFormat(format);
  // A format that maps to no codec type yields null instead of an encoder.
  if (!type) return nullptr;
  spdlog::info("Create encoder for type: {}", static_cast<int>(*type));
  return std::make_unique<VideoCaptureEncoder>(*type, capture_, make_encoder_);
}

std::unique_ptr<webrtc::VideoEncoderFactory::EncoderSelectorInterface>
VideoEncoderFactory::GetEncoderSelector() const {
  return std::make_unique<VideoEncoderSelector>(&formats_);
}

}  // namespace remoting
