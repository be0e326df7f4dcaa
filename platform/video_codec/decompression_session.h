// Decompression sessions: decode length-prefixed H.264 or HEVC samples of
// one format description synchronously to NV12 pixel buffers.
//
// Threads: one caller at a time; the output callback runs inside DecodeFrame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/video_buffers/pixel_buffer.h"
#include "platform/video_codec/media_buffers.h"
#include "platform/video_codec/video_codec_types.h"

namespace video_codec {

// status, info flags and the decoded image (a reference the callback may
// keep), with the reference value the decode call passed.
using DecompressionOutputCallback = std::function<void(
    void* source_frame_refcon, OSStatus status, uint32_t info_flags,
    const video_buffers::PixelBufferRef& image)>;

class DecompressionSession {
 public:
  virtual ~DecompressionSession() = default;
  // Decodes one sample; the callback has run when this returns. The status
  // is the decode's own (the callback carries the same one).
  virtual OSStatus DecodeFrame(const std::shared_ptr<SampleBuffer>& sample, uint32_t decode_flags,
                               void* source_frame_refcon, uint32_t* info_flags_out) = 0;
  virtual void Invalidate() = 0;
  // What decodes: "libavcodec h264" / "libavcodec hevc", with " (VAAPI)"
  // where the hardware decodes.
  virtual std::string ImplementationName() const = 0;
  // True only where the hardware decodes.
  virtual bool IsHardwareAccelerated() const = 0;
};

// Fails with kErrUnsupportedFormat for pictures other than 8-bit 4:2:0.
// The ImplementationName of a software decoder of the codec, for callers
// without a session yet.
std::string DecoderImplementationName(CodecType codec);

OSStatus DecompressionSessionCreate(std::shared_ptr<const FormatDescription> format,
                                    DecompressionOutputCallback callback,
                                    std::unique_ptr<DecompressionSession>* session);

}  // namespace video_codec
