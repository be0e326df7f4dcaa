/*
 * Builds a list of SDP video formats one codec type at a time and turns a single SDP format back
 * into a codec type. Formats are appended in the order of the Add calls, and nothing filters out
 * duplicates. Both directions share one interop-constraints constant, so a 4:4:4 format produced
 * here is recognised as 4:4:4 when it is read back.
 */
#include "remoting/src/remoting_impl/video_formats/video_formats.h"

#include <cstdlib>
#include <string>

namespace {

constexpr const char kDisableH265Env[] = "DISABLE_H265";
constexpr const char kDisable444Env[] = "DISABLE_444";

bool EnvironmentHas(const char* name) { return std::getenv(name) != nullptr; }

webrtc::SdpVideoFormat H264(const char* profile_level_id) {
  return webrtc::SdpVideoFormat("H264", {{"profile-level-id", profile_level_id},
                                         {"level-asymmetry-allowed", "1"},
                                         {"packetization-mode", "1"}});
}

webrtc::SdpVideoFormat H265(const char* profile_id, const char* interop_constraints) {
  return webrtc::SdpVideoFormat("H265", {{"profile-id", profile_id},
                                         {"tier-flag", "0"},
                                         {"level-id", "123"},
                                         {"interop-constraints", interop_constraints}});
}

// The profile number, or nothing when the text is not a decimal profile.
std::optional<int> ParseProfile(const std::string& text) {
  // Three digits at most keep the value within 999, so the sum below cannot overflow. "004" still
  // reads as 4, while "0004" gives nothing.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void VideoFormats::Add(const VideoCodecType& type) {
  switch (type) {
    case VideoCodecType::kH264:
      formats_.push_back(H264("42e01f"));  // constrained baseline, level 3.1
      formats_.push_back(H264("42001f"));  // baseline, level 3.1
      break;
    case VideoCodecType::kH265:
      if (!EnvironmentHas(kDisableH265Env)) formats_.push_back(H265("1", ""));
      break;
    case VideoCodecType::kH265_444:
      // The 4:4:4 format is H.265 as well, so either variable removes it, while kDisable444Env
      // alone leaves the Main format in place.
      if (!EnvironmentHas(kDisableH265Env) && !EnvironmentHas(kDisable444Env)) {
        formats_.push_back(H265("4", kH265Main444InteropConstraints));
      }
      break;
    default:
      break;
  }
}

std::optional<VideoCodecType> VideoCodecTypeFromSdpVideoFormat(
    const webrtc::SdpVideoFormat& format) {
  if (format.name == "H264") return VideoCodecType::kH264;
  if (format.name == "AV1") return VideoCodecType::kAV1;
  if (format.name != "H265") return std::nullopt;
  // A format without a profile-id counts as profile 1. Text that does not parse becomes -1, which
  // can never equal 4, so it ends up as plain H.265 instead of being rejected.
  int profile = 1;
  if (auto it = format.parameters.find("profile-id"); it != format.parameters.end()) {
    profile = ParseProfile(it->second).value_or(-1);
  }
  std::string interop;
  if (auto it = format.parameters.find("interop-constraints"); it != format.parameters.end()) {
    interop = it->second;
  }
  if (profile == 4 && interop == VideoFormats::kH265Main444InteropConstraints) {
    return VideoCodecType::kH265_444;
  }
  return VideoCodecType::kH265;
}
