/*
 * Carries encoded pictures as shared objects: a format description built from checked parameter
 * sets, a byte buffer, and a sample that joins the two. Calls that can fail return a status and
 * write their out parameters only once their checks have passed. Parameter sets are copied in,
 * while blocks appended to a buffer are only pointed at until CopyData joins them.
 */
#include "platform/video_codec/media_buffers.h"

#include <time.h>

#include <cstring>

#include "platform/video_codec/annexb.h"

namespace video_codec {

int64_t MediaTime::ToMicroseconds() const {
  if (!valid || timescale <= 0) return 0;
  // The product needs 128 bits: a nanosecond clock value times 1000000 outgrows 64 bits after
  // about two and a half hours. The division truncates, so 1999 ns gives 1.
  return static_cast<int64_t>(static_cast<__int128>(value) * 1000000 / timescale);
}

MediaTime HostClockNow() {
  // The monotonic clock doesn't jump when the wall clock is set, so differences between two
  // readings hold; a reading is not a date.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return MediaTime::Make(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec, 1000000000);
}

namespace {

// Checks and copies the sets, then reads the picture's properties from the SPS. `copies` may be
// partly filled on failure, so the caller must discard it then.
OSStatus Create(CodecType codec, const std::vector<const uint8_t*>& sets,
                const std::vector<size_t>& sizes, int header_length,
                std::vector<std::vector<uint8_t>>* copies, SpsInfo* info) {
  const bool hevc = codec == CodecType::kHEVC;
  // NAL unit types in the order required: VPS, SPS, PPS for H.265 and SPS, PPS for H.264. Exactly
  // one of each is accepted.
  const std::vector<int> kinds = hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
  if (sets.size() != sizes.size() || sets.size() != kinds.size()) return kErrInvalidParameterSet;
  if (header_length != 1 && header_length != 2 && header_length != 4) return kErrParam;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (!sets[i] || sizes[i] == 0) return kErrInvalidParameterSet;
    NalSpan span{sets[i], sizes[i]};
    if ((hevc ? HevcNalType(span) : H264NalType(span)) != kinds[i]) return kErrInvalidParameterSet;
    copies->emplace_back(sets[i], sets[i] + sizes[i]);
  }
  // The VPS comes first in H.265, which puts the SPS at index 1 there and at 0 in H.264.
  const auto& sps = (*copies)[hevc ? 1 : 0];
  auto parsed = hevc ? ParseHevcSps(sps.data(), sps.size()) : ParseH264Sps(sps.data(), sps.size());
  if (!parsed) return kErrInvalidParameterSet;
  *info = *parsed;
  return kNoErr;
}

}  // namespace

OSStatus FormatDescription::CreateFromParameterSets(
    CodecType codec, const std::vector<const uint8_t*>& sets, const std::vector<size_t>& sizes,
    int nal_unit_header_length, std::shared_ptr<const FormatDescription>* out) {
  // Filled in while still mutable and published as const only at the end, so a failure drops the
  // half-built object and leaves `*out` untouched.
  auto desc = std::make_shared<FormatDescription>();
  SpsInfo info;
  OSStatus status = Create(codec, sets, sizes, nal_unit_header_length, &desc->sets_, &info);
  if (status != kNoErr) return status;
  desc->codec_ = codec;
  desc->width_ = info.width;
  desc->height_ = info.height;
  desc->chroma_format_idc_ = info.chroma_format_idc;
  desc->bit_depth_ = info.bit_depth_luma;
  desc->nal_unit_header_length_ = nal_unit_header_length;
  *out = std::move(desc);
  return kNoErr;
}

OSStatus FormatDescription::CreateFromH264ParameterSets(
    const std::vector<const uint8_t*>& sets, const std::vector<size_t>& sizes,
    int nal_unit_header_length, std::shared_ptr<const FormatDescription>* out) {
  return CreateFromParameterSets(CodecType::kH264, sets, sizes, nal_unit_header_length, out);
}

OSStatus FormatDescription::CreateFromHEVCParameterSets(
    const std::vector<const uint8_t*>& sets, const std::vector<size_t>& sizes,
    int nal_unit_header_length, std::shared_ptr<const FormatDescription>* out) {
  return CreateFromParameterSets(CodecType::kHEVC, sets, sizes, nal_unit_header_length, out);
}

OSStatus FormatDescription::GetParameterSet(CodecType codec, size_t index, const uint8_t** set,
                                            size_t* size, size_t* count,
                                            int* nal_unit_header_length) const {
  if (codec != codec_) return kErrParameterSetNotAvailable;
  // The count and header length are answered before the index is checked, so a caller can ask for
  // them alone by passing null for `set` and `size`, whatever the index.
  if (count) *count = sets_.size();
  if (nal_unit_header_length) *nal_unit_header_length = nal_unit_header_length_;
  if (set || size) {
    if (index >= sets_.size()) return kErrParameterSetNotAvailable;
    // Points into this description's own copy, so it is valid only while the description lives.
    if (set) *set = sets_[index].data();
    if (size) *size = sets_[index].size();
  }
  return kNoErr;
}

OSStatus FormatDescription::GetH264ParameterSetAtIndex(size_t index, const uint8_t** set,
                                                       size_t* size, size_t* count,
                                                       int* nal_unit_header_length) const {
  return GetParameterSet(CodecType::kH264, index, set, size, count, nal_unit_header_length);
}

OSStatus FormatDescription::GetHEVCParameterSetAtIndex(size_t index, const uint8_t** set,
                                                       size_t* size, size_t* count,
                                                       int* nal_unit_header_length) const {
  return GetParameterSet(CodecType::kHEVC, index, set, size, count, nal_unit_header_length);
}

std::shared_ptr<BlockBuffer> BlockBuffer::CreateEmpty() { return std::make_shared<BlockBuffer>(); }

std::shared_ptr<BlockBuffer> BlockBuffer::CreateWithData(std::vector<uint8_t> data) {
  auto buffer = std::make_shared<BlockBuffer>();
  buffer->owned_ = std::move(data);
  // Set even when the data is empty: such a buffer still refuses appended blocks, and
  // GetDataPointer reports no block for it.
  buffer->has_owned_ = true;
  buffer->total_ = buffer->owned_.size();
  return buffer;
}

OSStatus BlockBuffer::AppendMemoryBlock(const uint8_t* data, size_t size) {
  if (!data && size) return kErrParam;
  if (has_owned_) return kErrParam;
  // Keeps the pointer, not the bytes: the caller's memory must stay valid and unchanged until the
  // last CopyData.
  blocks_.push_back({data, size});
  total_ += size;
  return kNoErr;
}

OSStatus BlockBuffer::GetDataPointer(size_t* total_length, uint8_t** data) {
  // Appended blocks need not be contiguous, so there is no single pointer to give for them;
  // CopyData serves that case.
  if (!has_owned_ || owned_.empty()) return kErrNoBlock;
  if (total_length) *total_length = owned_.size();
  if (data) *data = owned_.data();
  return kNoErr;
}

std::vector<uint8_t> BlockBuffer::CopyData() const {
  if (has_owned_) return owned_;
  std::vector<uint8_t> out;
  out.reserve(total_);
  // Joins the blocks in the order they were appended; a null block of size zero adds nothing.
  for (const auto& b : blocks_) out.insert(out.end(), b.data, b.data + b.size);
  return out;
}

OSStatus SampleBuffer::CreateReady(std::shared_ptr<BlockBuffer> data,
                                   std::shared_ptr<const FormatDescription> format,
                                   size_t num_samples, std::shared_ptr<SampleBuffer>* out) {
  // A sample holds exactly one picture, so any other count is refused along with missing parts.
  if (!data || !format || num_samples != 1 || !out) return kErrParam;
  auto sample = std::make_shared<SampleBuffer>();
  sample->data_ = std::move(data);
  sample->format_ = std::move(format);
  sample->ready_ = true;
  *out = std::move(sample);
  return kNoErr;
}

// Sets the format alone; the data and the ready mark keep their defaults.
std::shared_ptr<SampleBuffer> SampleBuffer::CreateNotReady(
    std::shared_ptr<const FormatDescription> format) {
  auto sample = std::make_shared<SampleBuffer>();
  sample->format_ = std::move(format);
  return sample;
}

}  // namespace video_codec
