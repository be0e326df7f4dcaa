/*
 * Turns Annex B access units into pictures through a decompression session that is built from the
 * stream's own parameter sets. Decode splits the data into units, repacks the picture units with
 * length prefixes, rebuilds the session when size or parameter sets change, and refuses frames
 * whose reference is missing. The session, its format and the frame number history belong together
 * and are replaced together. After a refused or failed decode, awaiting_key_frame_ holds back
 * further frames until a key frame decodes.
 */
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"

namespace vt = video_codec;

namespace {

// The bound is tested first, so a position near the end of the data is never read past it.
bool StartCode3(const uint8_t* d, size_t size, size_t i) {
  return i + 2 < size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}
// Cannot match where StartCode3 does: the third byte is 0 here and 1 there.
bool StartCode4(const uint8_t* d, size_t size, size_t i) {
  return i + 3 < size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1;
}

}  // namespace

VideoDecoderVideoToolbox::VideoDecoderVideoToolbox() = default;

VideoDecoderVideoToolbox::~VideoDecoderVideoToolbox() {
  DestroySession();
  device_ = nullptr;
}

// Before a session exists, the name is looked up by codec type, so WebRTC can ask for it ahead of
// the first frame.
std::string VideoDecoderVideoToolbox::GetImplementationName() {
  if (session_) return session_->ImplementationName();
  const bool hevc = codec_type_ == VideoCodecType::kH265 || codec_type_ == VideoCodecType::kH265_444;
  return vt::DecoderImplementationName(hevc ? vt::CodecType::kHEVC : vt::CodecType::kH264);
}

// Builds nothing, because the parameter sets only arrive with the stream. True therefore does not
// mean that the format can be decoded; CanBuildSession answers that.
bool VideoDecoderVideoToolbox::Init(const VideoCodecType& type, void* device) {
  spdlog::info("Initializing decoder: {}", static_cast<int>(type));
  codec_type_ = type;
  device_ = device;
  return true;
}

// The units point into data, and sps, pps and vps point into *units, so neither may change while
// the results are in use. If a kind of parameter set occurs twice, the last one counts; a missing
// one stays null.
void VideoDecoderVideoToolbox::ParseNalus(const uint8_t* data, size_t size,
                                          std::vector<NALUnit>* units, const NALUnit** sps,
                                          const NALUnit** pps, const NALUnit** vps) const {
  *sps = *pps = *vps = nullptr;
  units->clear();
  if (!data || size <= 2) return;
  const bool hevc = codec_type_ == VideoCodecType::kH265 || codec_type_ == VideoCodecType::kH265_444;
  const bool h264 = codec_type_ == VideoCodecType::kH264;
  // Indexes and not pointers, since push_back may move the units while the list grows.
  int sps_index = -1, pps_index = -1, vps_index = -1;

  size_t pos = 0;
  for (;;) {
    size_t next = pos + 1;
    uint8_t start_code = 0;
    if (StartCode3(data, size, pos)) {
      start_code = 3;
    } else if (StartCode4(data, size, pos)) {
      start_code = 4;
    }
    if (start_code) {
      const size_t begin = pos + start_code;
      // The unit ends at the next real start code; zero bytes in front of it
      // belong to that code (4-byte form) or are trailing padding.
      size_t end = size;
      // In 00 00 00 01 67 42 00 00 00 01 68 the first unit begins at 4 and the next 3-byte code is
      // found at 7. Trimming the zero at 6 leaves 67 42, and the search goes on at 6, where the
      // 4-byte code is recognised.
      for (size_t i = begin; i + 2 < size; ++i) {
        if (StartCode3(data, size, i)) {
          end = i;
          break;
        }
      }
      while (end > begin && data[end - 1] == 0) --end;
      next = end > begin ? end : begin;
      // Two start codes with only zeros between them give no unit, so each stored unit has a first
      // byte to read its type from.
      if (end > begin) {
        NALUnit unit;
        unit.data = data + begin;
        unit.size = end - begin;
        unit.start_code_length = start_code;
        const uint32_t n = static_cast<uint32_t>(unit.size);
        // The length goes in big-endian order, as the decoder expects it: 300 bytes become 00 00
        // 01 2C.
        unit.size_prefix[0] = static_cast<uint8_t>(n >> 24);
        unit.size_prefix[1] = static_cast<uint8_t>(n >> 16);
        unit.size_prefix[2] = static_cast<uint8_t>(n >> 8);
        unit.size_prefix[3] = static_cast<uint8_t>(n);
        const int index = static_cast<int>(units->size());
        if (hevc) {
          // H.265 keeps the unit type in the six bits above the lowest one: 0x42 >> 1 = 33, an
          // SPS.
          switch ((unit.data[0] >> 1) & 0x3F) {
            case 32:
              spdlog::info("VPS found: {}", index);
              unit.is_parameter_set = true;
              vps_index = index;
              break;
            case 33:
              spdlog::info("SPS found: {}", index);
              unit.is_parameter_set = true;
              sps_index = index;
              break;
            case 34:
              spdlog::info("PPS found: {}", index);
              unit.is_parameter_set = true;
              pps_index = index;
              break;
            default:
              break;
          }
        } else if (h264) {
          // H.264 keeps the type in the low five bits: 0x67 & 0x1F = 7, an SPS.
          switch (unit.data[0] & 0x1F) {
            case 7:
              unit.is_parameter_set = true;
              sps_index = index;
              break;
            case 8:
              unit.is_parameter_set = true;
              pps_index = index;
              break;
            default:
              break;
          }
        }
        units->push_back(unit);
      }
    }
    // Fewer than three bytes are left, too few for another start code.
    if (next + 2 >= size) break;
    pos = next;
  }
  // The list is complete, so pointers into it stay valid from here on.
  if (sps_index >= 0) *sps = &(*units)[sps_index];
  if (pps_index >= 0) *pps = &(*units)[pps_index];
  if (vps_index >= 0) *vps = &(*units)[vps_index];
}

void VideoDecoderVideoToolbox::DestroySession() {
  if (session_) {
    session_->Invalidate();
    session_.reset();
  }
  format_.reset();
}

// The old session goes first, so any failure leaves the decoder without one and the next accepted
// frame tries again. The parameter sets must come from that same access unit.
bool VideoDecoderVideoToolbox::CreateSession(const NALUnit* sps, const NALUnit* pps,
                                             const NALUnit* vps) {
  DestroySession();
  vt::OSStatus status = vt::kNoErr;
  std::shared_ptr<const vt::FormatDescription> format;
  if (codec_type_ == VideoCodecType::kH265) {
    if (!sps || !pps || !vps) {
      spdlog::error("SPS, PPS and VPS required to create session");
      return false;
    }
    status = vt::FormatDescription::CreateFromHEVCParameterSets(
        {vps->data, sps->data, pps->data}, {vps->size, sps->size, pps->size}, 4, &format);
  } else if (codec_type_ == VideoCodecType::kH264) {
    if (!sps || !pps) {
      spdlog::error("SPS and PPS required to create session");
      return false;
    }
    status = vt::FormatDescription::CreateFromH264ParameterSets({sps->data, pps->data},
                                                                {sps->size, pps->size}, 4, &format);
  } else {
    spdlog::info("Unsupported format");
    return false;
  }
  if (status != vt::kNoErr) {
    spdlog::info("Create format description failed: {}", status);
    return false;
  }
  // The decoded image is stored, with its own reference, into the place that
  // the decode call names.
  auto callback = [](void* refcon, vt::OSStatus, uint32_t, const video_buffers::PixelBufferRef& image) {
    if (refcon) *static_cast<video_buffers::PixelBufferRef*>(refcon) = image;
  };
  status = vt::DecompressionSessionCreate(format, callback, &session_);
  if (status != vt::kNoErr || !session_) {
    spdlog::error("Create decompression session failed: {}", status);
    session_.reset();
    return false;
  }
  // Stored only after the session exists, so format_ always describes the live session.
  format_ = std::move(format);
  // The frame numbers of the old session say nothing about the new one. Without a parsed H.264 SPS
  // the check in MissesReference is off.
  h264_sps_.reset();
  prev_ref_frame_num_.reset();
  if (codec_type_ == VideoCodecType::kH264) h264_sps_ = vt::ParseH264Sps(sps->data, sps->size);
  return true;
}

// Tells whether the sets sent with this frame differ from those the session was built from. Sets
// that are absent are skipped, so a frame without any never forces a rebuild. The order must match
// the one used in CreateSession.
bool VideoDecoderVideoToolbox::NewParameterSets(const NALUnit* sps, const NALUnit* pps,
                                                const NALUnit* vps) const {
  if (!format_) return false;
  const bool hevc = codec_type_ == VideoCodecType::kH265;
  const std::vector<const NALUnit*> in_band =
      hevc ? std::vector<const NALUnit*>{vps, sps, pps} : std::vector<const NALUnit*>{sps, pps};
  const auto& current = format_->parameter_sets();
  for (size_t i = 0; i < in_band.size(); ++i) {
    const NALUnit* set = in_band[i];
    if (!set) continue;
    // The sizes are compared first, so std::equal never reads beyond the stored set.
    if (i >= current.size() || current[i].size() != set->size ||
        !std::equal(set->data, set->data + set->size, current[i].begin())) {
      return true;
    }
  }
  return false;
}

// One matching unit is enough: type 5 (IDR) in H.264, types 16 to 21 (BLA, IDR and CRA pictures)
// in H.265. For example, 0x65 & 0x1F = 5 and 0x26 >> 1 = 19.
bool VideoDecoderVideoToolbox::IsKeyFrame(const std::vector<NALUnit>& units) const {
  for (const NALUnit& unit : units) {
    if (codec_type_ == VideoCodecType::kH264) {
      if ((unit.data[0] & 0x1F) == 5) return true;
    } else {
      const int type = (unit.data[0] >> 1) & 0x3F;
      if (type >= 16 && type <= 21) return true;
    }
  }
  return false;
}

// Looks for a jump in H.264 frame numbers and decides by the first slice of the frame. The new
// number is only returned in *next; Decode stores it once the picture has been decoded, so a
// failed frame does not move the history.
bool VideoDecoderVideoToolbox::MissesReference(const std::vector<NALUnit>& units,
                                               std::optional<uint32_t>* next) const {
  *next = prev_ref_frame_num_;
  if (codec_type_ != VideoCodecType::kH264 || !h264_sps_) return false;
  for (const NALUnit& unit : units) {
    const int type = unit.data[0] & 0x1F;
    if (type != 1 && type != 5) continue;
    const auto frame_num = vt::ParseH264FrameNum(unit.data, unit.size, *h264_sps_);
    if (!frame_num) return false;  // the decoder will judge it
    // These two bits are zero in a picture that no other refers to; its number must not become the
    // one that later frames are compared with.
    const bool reference = (unit.data[0] & 0x60) != 0;
    const uint32_t max = 1u << h264_sps_->log2_max_frame_num;
    bool gap = false;
    if (type == 1 && prev_ref_frame_num_) {
      // Numbers wrap at max. With log2_max_frame_num = 4, max is 16: after 15, both 15 and 0 pass,
      // while 1 is a gap.
      gap = *frame_num != *prev_ref_frame_num_ && *frame_num != (*prev_ref_frame_num_ + 1) % max;
    } else if (type == 1) {
      gap = true;  // nothing to refer to since the session began
    }
    if (reference) *next = *frame_num;
    return gap;
  }
  return false;
}

std::unique_ptr<VideoResourceInterface> VideoDecoderVideoToolbox::Decode(const uint8_t* data,
                                                                         size_t size,
                                                                         uint32_t width,
                                                                         uint32_t height) {
  std::vector<NALUnit> units;
  const NALUnit* sps = nullptr;
  const NALUnit* pps = nullptr;
  const NALUnit* vps = nullptr;
  ParseNalus(data, size, &units, &sps, &pps, &vps);

  auto block = vt::BlockBuffer::CreateEmpty();
  if (!block) {
    spdlog::error("Failed to create buffer {}", vt::kErrAllocationFailed);
    return nullptr;
  }
  // The units and their prefixes are referenced, not copied; both outlive
  // the synchronous decode below.
  for (const NALUnit& unit : units) {
    // Parameter sets travel in the format description, so only the remaining units go into the
    // sample.
    if (unit.is_parameter_set) continue;
    vt::OSStatus status = block->AppendMemoryBlock(unit.size_prefix, sizeof(unit.size_prefix));
    if (status != vt::kNoErr) spdlog::error("Failed to append size {}", status);
    status = block->AppendMemoryBlock(unit.data, unit.size);
    if (status != vt::kNoErr) spdlog::error("Failed to append data {}", status);
  }

  const bool key_frame = IsKeyFrame(units);
  // Checked before the session is touched, so frames that cannot be decoded anyway do not cause a
  // rebuild.
  if (awaiting_key_frame_ && !key_frame) {
    spdlog::error("Waiting for a key frame");
    return nullptr;
  }
  // New parameter sets at the same size (an encoder that was reopened)
  // describe the pictures from here on as much as a new size does.
  if (!session_ || (width != 0 && width != width_) || (height != 0 && height != height_) ||
      NewParameterSets(sps, pps, vps)) {
    // A width or height of 0 means that no size was reported and does not count as a change.
    spdlog::info("Recreating session {}x{},{}x{}", width, height, width_, height_);
    if (!CreateSession(sps, pps, vps)) {
      spdlog::error("Create session failed");
      awaiting_key_frame_ = true;
      return nullptr;
    }
    width_ = width;
    height_ = height;
  }

  std::optional<uint32_t> next_ref_frame_num;
  // Has to follow the rebuild, which clears the history: an H.264 frame of type 1 that arrives
  // first in a new session is then caught as a gap.
  if (MissesReference(units, &next_ref_frame_num)) {
    spdlog::error("Missing reference picture");
    awaiting_key_frame_ = true;
    return nullptr;
  }

  std::shared_ptr<vt::SampleBuffer> sample;
  vt::OSStatus status = vt::SampleBuffer::CreateReady(block, format_, 1, &sample);
  if (status != vt::kNoErr) {
    spdlog::error("Sample buffer create failed: {}", status);
    return nullptr;
  }
  video_buffers::PixelBufferRef image;
  // The session callback writes the picture into image through the pointer passed here, so image
  // must stay in place until the call returns.
  status = session_->DecodeFrame(sample, 0, &image, nullptr);
  sample.reset();
  block.reset();
  // The callback ignores its own status, so a successful call can still leave image empty; both
  // are needed for a picture.
  if (status == vt::kNoErr && image) {
    awaiting_key_frame_ = false;
    prev_ref_frame_num_ = next_ref_frame_num;
    return std::make_unique<VideoResourcePixelBuffer>(std::move(image), 0, 0);
  }
  spdlog::error("Decoding failed: {}", status);
  // Later frames may build on the lost picture, so they are refused until a key frame decodes.
  awaiting_key_frame_ = true;
  return nullptr;
}
