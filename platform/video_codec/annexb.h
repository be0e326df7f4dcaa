// Splitting of Annex B byte streams (start-code delimited NAL units) and
// reading of the fields the layer needs from sequence parameter sets.
// Everything here reads outside input: bounds are checked on every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace video_codec {

struct NalSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Units between start codes (00 00 01 or 00 00 00 01). Bytes before the
// first start code are ignored; empty units are skipped.
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, size_t size);

// Removes emulation-prevention bytes (the 03 of 00 00 03).
std::vector<uint8_t> UnescapeRbsp(const uint8_t* data, size_t size);

struct SpsInfo {
  int profile = 0;
  int chroma_format_idc = 1;
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int32_t width = 0;
  int32_t height = 0;
  // H.264 only: what slice headers need to be read.
  int log2_max_frame_num = 4;
  bool separate_colour_plane = false;
  int max_num_ref_frames = 0;
  // HEVC only: the bits of a slice's picture order count.
  int log2_max_poc_lsb = 4;
  // The units slices are addressed in (H.264 macroblocks, HEVC coding tree
  // blocks) of a whole picture; 0 when unknown.
  uint32_t picture_units = 0;
};

// What an HEVC slice header needs from its picture parameter set.
struct HevcPpsInfo {
  bool dependent_slice_segments_enabled = false;
  bool output_flag_present = false;
  int num_extra_slice_header_bits = 0;
};

// Read a whole NAL unit (with its header). Nothing on malformed input.
std::optional<SpsInfo> ParseH264Sps(const uint8_t* nal, size_t size);
std::optional<SpsInfo> ParseHevcSps(const uint8_t* nal, size_t size);

// The frame_num of an H.264 slice (a NAL unit of type 1 or 5, with its
// header) under its sequence parameter set; nothing on malformed input.
std::optional<uint32_t> ParseH264FrameNum(const uint8_t* nal, size_t size, const SpsInfo& sps);

std::optional<HevcPpsInfo> ParseHevcPps(const uint8_t* nal, size_t size);

// The picture order count (its low bits, as coded) of an HEVC picture, read
// from its first slice segment (a NAL unit of type 0 to 21, with its header);
// 0 for an IDR picture. Nothing for other units and malformed input.
std::optional<uint32_t> ParseHevcPocLsb(const uint8_t* nal, size_t size, const SpsInfo& sps,
                                        const HevcPpsInfo& pps);

// Whether the slices among one picture's NAL units begin where a whole
// picture's do: the first at the picture's start, each later one further on
// and inside the picture, every slice header readable. A slice lost, or a
// header damaged, fails it. What lies inside a slice is not checked: that
// is the decoder's to say. `pps` is HEVC's, null for H.264.
bool SlicesInOrder(const std::vector<NalSpan>& units, const SpsInfo& sps,
                   const HevcPpsInfo* pps);

inline int H264NalType(const NalSpan& n) { return n.size ? (n.data[0] & 0x1F) : -1; }
inline int HevcNalType(const NalSpan& n) { return n.size ? ((n.data[0] >> 1) & 0x3F) : -1; }

}  // namespace video_codec
