// Format descriptions, block buffers and sample buffers: the containers in
// which compressed video travels between the codec sessions and their users.
// Compressed data is carried as NAL units with a 4-byte big-endian length
// prefix; parameter sets travel in the format description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_codec/video_codec_types.h"

namespace video_codec {

class FormatDescription {
 public:
  // Builds a description from raw parameter sets (NAL units without start
  // codes or length prefixes). H.264 wants SPS then PPS; HEVC wants VPS, SPS
  // then PPS. kErrInvalidParameterSet when a set is missing, of the wrong
  // kind or unreadable, or the header length is not 1, 2 or 4.
  static OSStatus CreateFromH264ParameterSets(const std::vector<const uint8_t*>& sets,
                                              const std::vector<size_t>& sizes,
                                              int nal_unit_header_length,
                                              std::shared_ptr<const FormatDescription>* out);
  static OSStatus CreateFromHEVCParameterSets(const std::vector<const uint8_t*>& sets,
                                              const std::vector<size_t>& sizes,
                                              int nal_unit_header_length,
                                              std::shared_ptr<const FormatDescription>* out);

  // One parameter set by index, and how many there are (any out pointer may
  // be null). kErrParameterSetNotAvailable past the end or for the other
  // codec's query.
  OSStatus GetH264ParameterSetAtIndex(size_t index, const uint8_t** set, size_t* size,
                                      size_t* count, int* nal_unit_header_length) const;
  OSStatus GetHEVCParameterSetAtIndex(size_t index, const uint8_t** set, size_t* size,
                                      size_t* count, int* nal_unit_header_length) const;

  CodecType codec() const { return codec_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int chroma_format_idc() const { return chroma_format_idc_; }
  int bit_depth() const { return bit_depth_; }
  int nal_unit_header_length() const { return nal_unit_header_length_; }
  const std::vector<std::vector<uint8_t>>& parameter_sets() const { return sets_; }

 private:
  static OSStatus CreateFromParameterSets(CodecType codec, const std::vector<const uint8_t*>& sets,
                                          const std::vector<size_t>& sizes,
                                          int nal_unit_header_length,
                                          std::shared_ptr<const FormatDescription>* out);
  OSStatus GetParameterSet(CodecType codec, size_t index, const uint8_t** set, size_t* size,
                           size_t* count, int* nal_unit_header_length) const;

  CodecType codec_ = CodecType::kH264;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int chroma_format_idc_ = 1;
  int bit_depth_ = 8;
  int nal_unit_header_length_ = 4;
  std::vector<std::vector<uint8_t>> sets_;
};

// A sequence of memory blocks seen as one run of bytes. Blocks are either
// referenced (the caller keeps the memory alive and unchanged for the
// buffer's life) or owned.
class BlockBuffer {
 public:
  static std::shared_ptr<BlockBuffer> CreateEmpty();
  static std::shared_ptr<BlockBuffer> CreateWithData(std::vector<uint8_t> data);

  // Appends a reference to existing memory; nothing is copied.
  OSStatus AppendMemoryBlock(const uint8_t* data, size_t size);
  size_t GetDataLength() const { return total_; }
  // Pointer to the bytes of an owned, single-block buffer (writable in
  // place); kErrNoBlock when the buffer is empty or made of references.
  OSStatus GetDataPointer(size_t* total_length, uint8_t** data);
  // Copies all bytes out, in order.
  std::vector<uint8_t> CopyData() const;

 private:
  struct Block {
    const uint8_t* data;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<uint8_t> owned_;
  bool has_owned_ = false;
  size_t total_ = 0;
};

// One compressed picture: its data and its format.
class SampleBuffer {
 public:
  // A ready sample; only one sample per buffer is supported.
  static OSStatus CreateReady(std::shared_ptr<BlockBuffer> data,
                              std::shared_ptr<const FormatDescription> format,
                              size_t num_samples, std::shared_ptr<SampleBuffer>* out);
  // A sample whose data is still to come (IsDataReady false).
  static std::shared_ptr<SampleBuffer> CreateNotReady(
      std::shared_ptr<const FormatDescription> format);

  const std::shared_ptr<BlockBuffer>& GetDataBuffer() const { return data_; }
  const std::shared_ptr<const FormatDescription>& GetFormatDescription() const {
    return format_;
  }
  bool IsDataReady() const { return ready_; }
  // Whether the picture can be decoded on its own.
  bool IsKeyFrame() const { return key_frame_; }
  void SetKeyFrame(bool key) { key_frame_ = key; }
  // The picture's quantiser as the encoder chose it; -1 when unknown.
  int GetQp() const { return qp_; }
  void SetQp(int qp) { qp_ = qp; }

 private:
  std::shared_ptr<BlockBuffer> data_;
  std::shared_ptr<const FormatDescription> format_;
  bool ready_ = false;
  bool key_frame_ = false;
  int qp_ = -1;
};

}  // namespace video_codec
