/*
 * Cuts an H.264 or HEVC byte stream into NAL units and reads picture sizes, picture numbering and
 * slice positions from their headers. SplitAnnexB finds the units; the parsers take one unit with
 * its header, remove the escape bytes into a copy and read that through BitReader. Slices can't be
 * read alone: field widths and optional fields depend on the SpsInfo, and for HEVC the
 * HevcPpsInfo, parsed earlier from the parameter sets. SlicesInOrder uses the same data to check
 * the slices of one picture. Input that is cut short or out of range gives no value, or false.
 */
#include "platform/video_codec/annexb.h"

#include <algorithm>

namespace video_codec {

namespace {

// Largest width or height accepted, in pixels; it also keeps the products of block counts within
// 32 bits.
constexpr int32_t kMaxDimension = 16384;

// MSB-first reader over an unescaped payload; any read past the end sets the
// failure flag and yields zeros.
class BitReader {
 public:
  // Holds a reference, so `bytes` must outlive the reader. `start_byte` steps over the unit
  // header, 1 byte in H.264 and 2 in HEVC.
  BitReader(const std::vector<uint8_t>& bytes, size_t start_byte)
      : bytes_(bytes), bit_(start_byte * 8) {}

  // Reads up to 32 bits. The failure flag stays set, so a parser can read several fields and test
  // failed() once; it must do so before trusting them, since the zeros of a failed read pass the
  // range checks.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      v = (v << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return v;
  }
  // Stopping exactly at the end is no failure; only the next read would be.
  void Skip(size_t n) {
    bit_ += n;
    if (bit_ > bytes_.size() * 8) failed_ = true;
  }
  // Unsigned Exp-Golomb code: a run of n zeros, a one, then n more bits. 00101 has n = 2 and gives
  // 3 + 1 = 4. The run is capped at 31, which keeps the result within 32 bits.
  uint32_t Ue() {
    int zeros = 0;
    while (!failed_ && Bits(1) == 0) {
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (failed_) return 0;
    const uint64_t value = (uint64_t{1} << zeros) - 1 + Bits(zeros);
    if (value > 0xFFFFFFFEu) failed_ = true;
    return static_cast<uint32_t>(value);
  }
  // Signed form of the same code: 1, 2, 3, 4 become 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool failed() const { return failed_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t bit_;
  bool failed_ = false;
};

bool IsStartCode3(const uint8_t* d, size_t size, size_t i) {
  return i + 2 < size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// 4:2:0 (1) gives 2 and 2, 4:2:2 (2) gives 2 and 1, and the other formats give 1 and 1.
void SubSampling(int chroma_format_idc, int* sub_w, int* sub_h) {
  *sub_w = (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
  *sub_h = chroma_format_idc == 1 ? 2 : 1;
}

}  // namespace

// The spans point into `data`, which must stay alive while they are used. Bytes before the first
// start code are ignored and empty units are dropped. In 00 00 01 67 42 00 00 00 01 68 the units
// are 67 42 and 68.
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalSpan> units;
  if (!data) return units;
  size_t i = 0;
  while (i < size && !IsStartCode3(data, size, i)) ++i;
  while (i < size) {
    const size_t begin = i + 3;  // after 00 00 01
    size_t next = begin;
    while (next < size && !IsStartCode3(data, size, next)) ++next;
    size_t end = next;
    // Trailing zero bytes belong to the next (4-byte) start code.
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) units.push_back({data + begin, end - begin});
    i = next;
  }
  return units;
}

// Drops the 03 that an encoder puts after two zero bytes to keep start codes out of the payload:
// 00 00 03 01 becomes 00 00 01. The count restarts after a drop, so 00 00 03 00 00 03 loses both.
std::vector<uint8_t> UnescapeRbsp(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

// Only slice types 1 and 5 carry the number. `sps` must be the one the slice refers to, because it
// sets the width of frame_num and whether a 2-bit colour plane id comes before it.
std::optional<uint32_t> ParseH264FrameNum(const uint8_t* nal, size_t size, const SpsInfo& sps) {
  if (!nal || size < 2) return std::nullopt;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return std::nullopt;
  // The header is short; unescaping its first bytes is enough.
  const std::vector<uint8_t> rbsp = UnescapeRbsp(nal, std::min<size_t>(size, 32));
  BitReader r(rbsp, 1);
  r.Ue();  // first_mb_in_slice
  if (r.Ue() > 9) return std::nullopt;   // slice_type
  if (r.Ue() > 255) return std::nullopt;  // pic_parameter_set_id
  if (sps.separate_colour_plane) r.Skip(2);
  const uint32_t frame_num = r.Bits(sps.log2_max_frame_num);
  if (r.failed()) return std::nullopt;
  return frame_num;
}

std::optional<SpsInfo> ParseH264Sps(const uint8_t* nal, size_t size) {
  if (!nal || size < 4 || (nal[0] & 0x1F) != 7) return std::nullopt;
  const std::vector<uint8_t> rbsp = UnescapeRbsp(nal, size);
  BitReader r(rbsp, 1);
  SpsInfo info;
  info.profile = static_cast<int>(r.Bits(8));
  r.Skip(16);  // constraint flags, level_idc
  if (r.Ue() > 31) return std::nullopt;  // seq_parameter_set_id
  // Only these profiles carry the chroma format, bit depths and scaling lists; for others `info`
  // keeps its initial values. Skipping this block wrongly would shift every later field.
  switch (info.profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135: {
      // Range-checked before narrowing: a huge code would turn negative.
      const uint32_t chroma_format_idc = r.Ue();
      if (chroma_format_idc > 3) return std::nullopt;
      info.chroma_format_idc = static_cast<int>(chroma_format_idc);
      if (info.chroma_format_idc == 3) info.separate_colour_plane = r.Bits(1) != 0;
      const uint32_t luma = r.Ue();
      const uint32_t chroma = r.Ue();
      if (luma > 6 || chroma > 6) return std::nullopt;
      info.bit_depth_luma = 8 + static_cast<int>(luma);
      info.bit_depth_chroma = 8 + static_cast<int>(chroma);
      r.Skip(1);  // qpprime_y_zero_transform_bypass_flag
      if (r.Bits(1)) {  // seq_scaling_matrix_present_flag
        const int lists = info.chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists && !r.failed(); ++i) {
          if (!r.Bits(1)) continue;
          const int count = i < 6 ? 16 : 64;
          // The lists are decoded only to find where they end. Once `next` becomes 0 no more codes
          // follow for that list: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, so it takes
          // just one code.
          int last = 8, next = 8;
          for (int j = 0; j < count && !r.failed(); ++j) {
            if (next != 0) {
              const int32_t delta = r.Se();
              if (delta < -128 || delta > 127) return std::nullopt;
              next = (last + delta + 256) % 256;
            }
            last = next == 0 ? last : next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  const uint32_t log2_max_frame_num_minus4 = r.Ue();
  if (log2_max_frame_num_minus4 > 12) return std::nullopt;
  info.log2_max_frame_num = 4 + static_cast<int>(log2_max_frame_num_minus4);
  const uint32_t poc_type = r.Ue();
  if (poc_type == 0) {
    if (r.Ue() > 12) return std::nullopt;
  } else if (poc_type == 1) {
    r.Skip(1);
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle && !r.failed(); ++i) r.Se();
  } else if (poc_type != 2) {
    return std::nullopt;
  }
  const uint32_t max_refs = r.Ue();
  if (max_refs > 16) return std::nullopt;
  info.max_num_ref_frames = static_cast<int>(max_refs);
  r.Skip(1);   // gaps_in_frame_num_value_allowed_flag
  // Ue() returns at most 0xFFFFFFFE, so adding 1 cannot wrap to 0.
  const uint32_t width_mbs = r.Ue() + 1;
  const uint32_t height_units = r.Ue() + 1;
  const uint32_t frame_mbs_only = r.Bits(1);
  if (!frame_mbs_only) r.Skip(1);
  r.Skip(1);  // direct_8x8_inference_flag
  uint32_t crop[4] = {0, 0, 0, 0};
  if (r.Bits(1)) {
    for (auto& c : crop) c = r.Ue();
  }
  if (r.failed() || width_mbs > kMaxDimension / 16 || height_units > kMaxDimension / 16) {
    return std::nullopt;
  }
  // Macroblocks in a whole frame; the height counts double when frame_mbs_only is 0. 1920x1080 is
  // coded as 120 by 68, so 8160.
  info.picture_units = width_mbs * height_units * (2 - frame_mbs_only);
  int sub_w = 1, sub_h = 1;
  if (info.chroma_format_idc != 0) SubSampling(info.chroma_format_idc, &sub_w, &sub_h);
  // Crop offsets count chroma samples, and frame line pairs when fields are allowed. In 4:2:0
  // frames, 68 * 16 = 1088 lines with a bottom crop of 4 give 1088 - 2 * 4 = 1080. The sums are
  // 64-bit because a crop code may be close to 2^32.
  const int64_t crop_x = static_cast<int64_t>(sub_w);
  const int64_t crop_y = static_cast<int64_t>(sub_h) * (2 - frame_mbs_only);
  const int64_t width = int64_t{width_mbs} * 16 - crop_x * (int64_t{crop[0]} + crop[1]);
  const int64_t height =
      int64_t{height_units} * 16 * (2 - frame_mbs_only) - crop_y * (int64_t{crop[2]} + crop[3]);
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    return std::nullopt;
  }
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  return info;
}

std::optional<SpsInfo> ParseHevcSps(const uint8_t* nal, size_t size) {
  if (!nal || size < 4 || ((nal[0] >> 1) & 0x3F) != 33) return std::nullopt;
  const std::vector<uint8_t> rbsp = UnescapeRbsp(nal, size);
  BitReader r(rbsp, 2);
  SpsInfo info;
  r.Skip(4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = r.Bits(3);
  if (max_sub_layers_minus1 > 6) return std::nullopt;
  r.Skip(1);  // temporal_id_nesting
  // profile_tier_level
  r.Skip(3);
  info.profile = static_cast<int>(r.Bits(5));
  r.Skip(32 + 48 + 8);  // compatibility flags, constraint flags, level
  bool profile_present[8] = {}, level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.Bits(1);
    level_present[i] = r.Bits(1);
  }
  // With any sub-layers the flags are padded to eight pairs, so 2 bits are skipped for each unused
  // one.
  if (max_sub_layers_minus1 > 0) {
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.Skip(2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // A sub-layer profile is 8 bits of profile fields, 32 compatibility flags and 48 more bits;
    // its level takes 8.
    if (profile_present[i]) r.Skip(88);
    if (level_present[i]) r.Skip(8);
  }
  if (r.Ue() > 15) return std::nullopt;  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = r.Ue();
  if (chroma_format_idc > 3) return std::nullopt;
  info.chroma_format_idc = static_cast<int>(chroma_format_idc);
  if (info.chroma_format_idc == 3) info.separate_colour_plane = r.Bits(1) != 0;
  const uint32_t width = r.Ue();
  const uint32_t height = r.Ue();
  uint32_t win[4] = {0, 0, 0, 0};
  if (r.Bits(1)) {
    for (auto& w : win) w = r.Ue();
  }
  const uint32_t luma = r.Ue();
  const uint32_t chroma = r.Ue();
  if (r.failed() || luma > 8 || chroma > 8 || width > kMaxDimension || height > kMaxDimension) {
    return std::nullopt;
  }
  info.bit_depth_luma = 8 + static_cast<int>(luma);
  info.bit_depth_chroma = 8 + static_cast<int>(chroma);
  const uint32_t log2_max_poc_lsb_minus4 = r.Ue();
  if (r.failed() || log2_max_poc_lsb_minus4 > 12) return std::nullopt;
  info.log2_max_poc_lsb = 4 + static_cast<int>(log2_max_poc_lsb_minus4);
  // The coding tree blocks, which slice segments are addressed in.
  const bool ordering_for_each = r.Bits(1) != 0;
  // Without the flag, one set of three codes is sent, for the highest sub-layer only.
  for (uint32_t i = ordering_for_each ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    r.Ue();
    r.Ue();
    r.Ue();
  }
  const uint32_t min_cb_log2_minus3 = r.Ue();
  const uint32_t diff_max_min = r.Ue();
  // Blocks of up to 64 pixels are accepted, and partial ones at the edges count: 1920x1080 in
  // blocks of 64 is 30 * 17 = 510. If the codes can't be read or are too large, picture_units
  // keeps its initial value and the size is still returned.
  if (!r.failed() && min_cb_log2_minus3 + diff_max_min <= 3) {
    const uint32_t ctb = 1u << (min_cb_log2_minus3 + 3 + diff_max_min);
    info.picture_units = ((width + ctb - 1) / ctb) * ((height + ctb - 1) / ctb);
  }
  int sub_w = 1, sub_h = 1;
  SubSampling(info.chroma_format_idc, &sub_w, &sub_h);
  const int64_t w = int64_t{width} - int64_t{sub_w} * (int64_t{win[0]} + win[1]);
  const int64_t h = int64_t{height} - int64_t{sub_h} * (int64_t{win[2]} + win[3]);
  if (w <= 0 || h <= 0) return std::nullopt;
  info.width = static_cast<int32_t>(w);
  info.height = static_cast<int32_t>(h);
  return info;
}

// Reads just the leading fields, those that change the layout of a slice header.
std::optional<HevcPpsInfo> ParseHevcPps(const uint8_t* nal, size_t size) {
  if (!nal || size < 3 || ((nal[0] >> 1) & 0x3F) != 34) return std::nullopt;
  const std::vector<uint8_t> rbsp = UnescapeRbsp(nal, std::min<size_t>(size, 32));
  BitReader r(rbsp, 2);
  if (r.Ue() > 63) return std::nullopt;  // pps_pic_parameter_set_id
  if (r.Ue() > 15) return std::nullopt;  // pps_seq_parameter_set_id
  HevcPpsInfo info;
  info.dependent_slice_segments_enabled = r.Bits(1) != 0;
  info.output_flag_present = r.Bits(1) != 0;
  info.num_extra_slice_header_bits = static_cast<int>(r.Bits(3));
  if (r.failed()) return std::nullopt;
  return info;
}

// Gives the low bits of the picture order count, from the first slice segment of a picture only.
// Types 0 to 9 and 16 to 21 are slices.
std::optional<uint32_t> ParseHevcPocLsb(const uint8_t* nal, size_t size, const SpsInfo& sps,
                                        const HevcPpsInfo& pps) {
  if (!nal || size < 3) return std::nullopt;
  const int type = (nal[0] >> 1) & 0x3F;
  if (type > 21 || (type > 9 && type < 16)) return std::nullopt;
  const std::vector<uint8_t> rbsp = UnescapeRbsp(nal, std::min<size_t>(size, 32));
  BitReader r(rbsp, 2);
  if (!r.Bits(1)) return std::nullopt;  // not the picture's first slice segment
  if (type >= 16) r.Skip(1);           // no_output_of_prior_pics_flag
  if (r.Ue() > 63) return std::nullopt;  // slice_pic_parameter_set_id
  r.Skip(static_cast<size_t>(pps.num_extra_slice_header_bits));
  if (r.Ue() > 2) return std::nullopt;  // slice_type
  if (pps.output_flag_present) r.Skip(1);
  if (sps.separate_colour_plane) r.Skip(2);
  // IDR pictures carry no such field; their value is 0.
  if (type == 19 || type == 20) return r.failed() ? std::nullopt : std::optional<uint32_t>(0);
  const uint32_t lsb = r.Bits(sps.log2_max_poc_lsb);
  if (r.failed()) return std::nullopt;
  return lsb;
}

namespace {

// Where a slice begins, in the picture's units, and whether it says it is
// the picture's first; nothing for a unit that is no slice.
struct SliceStart {
  bool is_slice = false;
  // False for a slice whose header is cut short or out of range, which SlicesInOrder treats as an
  // error and not as a unit to pass over.
  bool readable = false;
  bool first = false;
  uint32_t address = 0;
};

// A null `pps` means the unit is H.264, where address 0 marks the first slice; HEVC has a flag for
// that.
SliceStart ReadSliceStart(const NalSpan& unit, const SpsInfo& sps, const HevcPpsInfo* pps) {
  SliceStart s;
  if (unit.size < 2) return s;
  const std::vector<uint8_t> rbsp = UnescapeRbsp(unit.data, std::min<size_t>(unit.size, 32));
  if (!pps) {
    const int type = unit.data[0] & 0x1F;
    if (type != 1 && type != 5) return s;
    s.is_slice = true;
    BitReader r(rbsp, 1);
    s.address = r.Ue();  // first_mb_in_slice
    const bool sane = r.Ue() <= 9 && r.Ue() <= 255;  // slice_type, pic_parameter_set_id
    s.first = s.address == 0;
    s.readable = sane && !r.failed();
    return s;
  }
  const int type = (unit.data[0] >> 1) & 0x3F;
  if (type > 21 || (type > 9 && type < 16) || unit.size < 3) return s;
  s.is_slice = true;
  BitReader r(rbsp, 2);
  s.first = r.Bits(1) != 0;  // first_slice_segment_in_pic_flag
  if (type >= 16) r.Skip(1);  // no_output_of_prior_pics_flag
  const bool sane = r.Ue() <= 63;  // slice_pic_parameter_set_id
  if (!s.first) {
    if (pps->dependent_slice_segments_enabled) r.Skip(1);
    // The address takes just enough bits to number every block: 510 blocks need 9. With a count of
    // 0 or 1 nothing is read and the address stays 0.
    if (sps.picture_units > 1) {
      int bits = 0;
      while ((uint64_t{1} << bits) < sps.picture_units) ++bits;
      s.address = r.Bits(bits);
    }
  }
  s.readable = sane && !r.failed();
  return s;
}

}  // namespace

// Expects the units of a single picture; those that are no slices are passed over, and a picture
// without slices gives false.
bool SlicesInOrder(const std::vector<NalSpan>& units, const SpsInfo& sps,
                   const HevcPpsInfo* pps) {
  bool seen = false;
  uint32_t last = 0;
  for (const NalSpan& unit : units) {
    const SliceStart s = ReadSliceStart(unit, sps, pps);
    if (!s.is_slice) continue;
    // Refuses a second first slice as well as a picture that starts with a later one.
    if (!s.readable || s.first == seen) return false;
    // Addresses must rise strictly, so a repeated slice fails too. Gaps can't be seen here, since
    // a slice header doesn't tell where the slice ends.
    if (seen && s.address <= last && sps.picture_units > 1) return false;
    if (sps.picture_units > 0 && s.address >= sps.picture_units) return false;
    seen = true;
    last = s.address;
  }
  return seen;
}

}  // namespace video_codec
