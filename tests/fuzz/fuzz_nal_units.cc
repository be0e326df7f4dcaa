// Video access units from the peer: the decoder's start-code split, the
// platform layer's split, and the sequence parameter set readers behind the
// format description.
//
// The first byte picks the codec (bits 0-1: H.264, H.265, H.265 4:4:4) and
// whether the rest is one bare NAL unit (bit 2) rather than an access unit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/video_codec/annexb.h"
#include "platform/video_codec/media_buffers.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "tests/fuzz/fuzz_check.h"

namespace vt = video_codec;

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

bool Inside(const uint8_t* begin, size_t size, const uint8_t* p, size_t n) {
  return p >= begin && n <= size && static_cast<size_t>(p - begin) <= size - n;
}

void CheckSps(const std::optional<vt::SpsInfo>& info) {
  if (!info) return;
  FUZZ_CHECK(info->width > 0 && info->width <= 16384);
  FUZZ_CHECK(info->height > 0 && info->height <= 16384);
  FUZZ_CHECK(info->chroma_format_idc >= 0 && info->chroma_format_idc <= 3);
  FUZZ_CHECK(info->bit_depth_luma >= 8 && info->bit_depth_luma <= 16);
  FUZZ_CHECK(info->bit_depth_chroma >= 8 && info->bit_depth_chroma <= 16);
}

void ParseOneNal(const uint8_t* nal, size_t size) {
  CheckSps(vt::ParseH264Sps(nal, size));
  CheckSps(vt::ParseHevcSps(nal, size));
  // Slice headers under the widest and narrowest frame numbers.
  for (int bits : {4, 16}) {
    vt::SpsInfo sps;
    sps.log2_max_frame_num = bits;
    sps.separate_colour_plane = bits == 16;
    const auto frame_num = vt::ParseH264FrameNum(nal, size, sps);
    if (frame_num) FUZZ_CHECK(*frame_num < (1u << bits));
  }
  FUZZ_CHECK(vt::UnescapeRbsp(nal, size).size() <= size);
}

void ParseAccessUnit(VideoCodecType type, const uint8_t* data, size_t size) {
  VideoDecoderVideoToolbox decoder;
  decoder.Init(type, nullptr);
  std::vector<VideoDecoderVideoToolbox::NALUnit> units;
  const VideoDecoderVideoToolbox::NALUnit *sps = nullptr, *pps = nullptr, *vps = nullptr;
  decoder.ParseNalus(data, size, &units, &sps, &pps, &vps);

  const uint8_t* previous_end = data;
  for (const auto& unit : units) {
    // Each unit lies inside the input, after the one before it, right behind
    // its start code, and without the zeros that lead into the next code.
    FUZZ_CHECK(unit.size > 0 && Inside(data, size, unit.data, unit.size));
    FUZZ_CHECK(unit.start_code_length == 3 || unit.start_code_length == 4);
    FUZZ_CHECK(static_cast<size_t>(unit.data - previous_end) >= unit.start_code_length);
    static const uint8_t kCode[] = {0, 0, 0, 1};
    FUZZ_CHECK(std::memcmp(unit.data - unit.start_code_length,
                           kCode + 4 - unit.start_code_length, unit.start_code_length) == 0);
    FUZZ_CHECK(unit.data[unit.size - 1] != 0);
    const uint32_t prefix = (uint32_t{unit.size_prefix[0]} << 24) |
                            (uint32_t{unit.size_prefix[1]} << 16) |
                            (uint32_t{unit.size_prefix[2]} << 8) | unit.size_prefix[3];
    FUZZ_CHECK(prefix == unit.size);
    previous_end = unit.data + unit.size;
    if (unit.is_parameter_set) ParseOneNal(unit.data, unit.size);
  }
  const bool hevc = type != VideoCodecType::kH264;
  auto kind = [&](const VideoDecoderVideoToolbox::NALUnit* u) {
    FUZZ_CHECK(u >= units.data() && u < units.data() + units.size() && u->is_parameter_set);
    return hevc ? (u->data[0] >> 1) & 0x3F : u->data[0] & 0x1F;
  };
  if (sps) FUZZ_CHECK(kind(sps) == (hevc ? 33 : 7));
  if (pps) FUZZ_CHECK(kind(pps) == (hevc ? 34 : 8));
  if (vps) FUZZ_CHECK(hevc && kind(vps) == 32);

  // The platform layer's split finds the same units.
  const auto spans = vt::SplitAnnexB(data, size);
  FUZZ_CHECK(spans.size() == units.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    FUZZ_CHECK(spans[i].data == units[i].data && spans[i].size == units[i].size);
  }

  // The decoder builds its format description from these sets.
  std::shared_ptr<const vt::FormatDescription> format;
  if (!hevc && sps && pps) {
    if (vt::FormatDescription::CreateFromH264ParameterSets({sps->data, pps->data},
                                                           {sps->size, pps->size}, 4,
                                                           &format) == vt::kNoErr) {
      const auto info = vt::ParseH264Sps(sps->data, sps->size);
      FUZZ_CHECK(format && info && format->width() == info->width &&
                 format->height() == info->height);
    }
  } else if (hevc && sps && pps && vps) {
    if (vt::FormatDescription::CreateFromHEVCParameterSets({vps->data, sps->data, pps->data},
                                                           {vps->size, sps->size, pps->size}, 4,
                                                           &format) == vt::kNoErr) {
      const auto info = vt::ParseHevcSps(sps->data, sps->size);
      FUZZ_CHECK(format && info && format->width() == info->width &&
                 format->height() == info->height);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr VideoCodecType kTypes[] = {VideoCodecType::kH264, VideoCodecType::kH265,
                                              VideoCodecType::kH265_444, VideoCodecType::kH264};
  const VideoCodecType type = kTypes[data[0] & 3];
  // A copy of exactly the rest's size, so any read past it is caught.
  std::unique_ptr<uint8_t[]> rest(new uint8_t[size - 1]);
  std::memcpy(rest.get(), data + 1, size - 1);
  if (data[0] & 4) {
    ParseOneNal(rest.get(), size - 1);
  } else {
    ParseAccessUnit(type, size > 1 ? rest.get() : nullptr, size - 1);
  }
  return 0;
}
