// Whether a decoding session of the decoder's codec type can be built here:
// a session is really created from small parameter sets of that format
// (64x64 pictures) and destroyed again.
#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

namespace vt = video_codec;

namespace {

// H.264 constrained baseline.
constexpr uint8_t kH264Sps[] = {0x67, 0x42, 0xc0, 0x0a, 0xd9, 0x04, 0x26, 0x84, 0x00, 0x00, 0x03,
                                0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xf0, 0x3c, 0x48, 0x99, 0x20};
constexpr uint8_t kH264Pps[] = {0x68, 0xcb, 0x83, 0xcb, 0x20};
// H.265 Main.
constexpr uint8_t kHevcVps[] = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                                0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x95, 0x98, 0x09};
constexpr uint8_t kHevcSps[] = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00,
                                0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0x56,
                                0x69, 0x24, 0xca, 0xe6, 0x80, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00,
                                0x00, 0x0f, 0x04};
constexpr uint8_t kHevcPps[] = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x22, 0x40};
// H.265 range extensions, 8-bit 4:4:4.
constexpr uint8_t kHevc444Vps[] = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00,
                                   0x9e, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x1e, 0x95, 0x98, 0x09};
constexpr uint8_t kHevc444Sps[] = {0x42, 0x01, 0x01, 0x04, 0x08, 0x00, 0x00, 0x03, 0x00, 0x9e, 0x08,
                                   0x00, 0x00, 0x03, 0x00, 0x00, 0x1e, 0x90, 0x04, 0x10, 0x20, 0xb2,
                                   0xca, 0xcd, 0x24, 0x99, 0x5c, 0xd0, 0x10, 0x00, 0x00, 0x03, 0x00,
                                   0x10, 0x00, 0x00, 0x03, 0x01, 0xe0, 0x80};
constexpr uint8_t kHevc444Pps[] = {0x44, 0x01, 0xc1, 0x72, 0x86, 0x0c, 0x42, 0x24};

}  // namespace

// Works on the codec type that Init stored, so Init has to come first. The format and session are
// local: a session that the decoder already uses for its frames is left alone.
bool VideoDecoderVideoToolbox::CanBuildSession() const {
  std::shared_ptr<const vt::FormatDescription> format;
  // Starts as an error, so a codec type without a case below ends in the "format" failure and not
  // in a session without a format.
  vt::OSStatus status = vt::kErrParam;
  switch (codec_type_) {
    case VideoCodecType::kH264:
      // The 4 is the size in bytes of the length in front of each unit, the same value that
      // CreateSession passes for real streams.
      status = vt::FormatDescription::CreateFromH264ParameterSets(
          {kH264Sps, kH264Pps}, {sizeof(kH264Sps), sizeof(kH264Pps)}, 4, &format);
      break;
    case VideoCodecType::kH265:
      // The sets go in as VPS, SPS, PPS, the order that CreateSession uses too; each size must
      // stand at the same position as its set.
      status = vt::FormatDescription::CreateFromHEVCParameterSets(
          {kHevcVps, kHevcSps, kHevcPps}, {sizeof(kHevcVps), sizeof(kHevcSps), sizeof(kHevcPps)}, 4,
          &format);
      break;
    case VideoCodecType::kH265_444:
      status = vt::FormatDescription::CreateFromHEVCParameterSets(
          {kHevc444Vps, kHevc444Sps, kHevc444Pps},
          {sizeof(kHevc444Vps), sizeof(kHevc444Sps), sizeof(kHevc444Pps)}, 4, &format);
      break;
    default:
      break;
  }
  // Logged as information and not as an error: for a probe, "no" is an ordinary answer.
  if (status != vt::kNoErr || !format) {
    spdlog::info("No decoder for {}: format {}", codec_type_, status);
    return false;
  }
  std::unique_ptr<vt::DecompressionSession> session;
  // The callback can stay empty because no frame is submitted; creating the session is the whole
  // test.
  status = vt::DecompressionSessionCreate(
      format, [](void*, vt::OSStatus, uint32_t, const video_buffers::PixelBufferRef&) {}, &session);
  if (status != vt::kNoErr || !session) {
    spdlog::info("No decoder for {}: session {}", codec_type_, status);
    return false;
  }
  // Shut down before the unique_ptr frees it, as DestroySession does with the decoder's own
  // session.
  session->Invalidate();
  return true;
}
