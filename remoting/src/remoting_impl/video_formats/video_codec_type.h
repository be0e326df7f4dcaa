// The codec enumeration every media part uses. Formatting a value into a log
// line's {} prints its name ("H264", "H265", "H265 4:4:4", "AV1", "UNKNOWN");
// any format spec inside the placeholder is ignored. Lines that want
// the number format static_cast<int>(type).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

enum class VideoCodecType : uint8_t {
  kH264 = 1,
  kH265 = 2,
  kH265_444 = 3,  // H.265 range extensions, 4:4:4
  kAV1 = 4,
};

constexpr std::string_view VideoCodecTypeName(VideoCodecType type) {
  switch (type) {
    case VideoCodecType::kH264: return "H264";
    case VideoCodecType::kH265: return "H265";
    case VideoCodecType::kH265_444: return "H265 4:4:4";
    case VideoCodecType::kAV1: return "AV1";
  }
  return "UNKNOWN";
}

template <>
struct fmt::formatter<VideoCodecType> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(VideoCodecType type, FormatContext& ctx) const {
    const std::string_view name = VideoCodecTypeName(type);
    return std::copy(name.begin(), name.end(), ctx.out());
  }
};
