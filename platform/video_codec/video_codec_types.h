// Common types of the compression and decompression layer: status codes,
// codec identifiers and media times.
#pragma once

#include <cstdint>

namespace video_codec {

// 0 is success; failures are negative codes.
using OSStatus = int32_t;

constexpr OSStatus kNoErr = 0;
constexpr OSStatus kErrParam = -12902;
constexpr OSStatus kErrAllocationFailed = -12904;
constexpr OSStatus kErrPixelTransferNotSupported = -12905;
constexpr OSStatus kErrCouldNotFindEncoder = -12908;
constexpr OSStatus kErrBadData = -12909;
constexpr OSStatus kErrDecoderMalfunction = -12911;
constexpr OSStatus kErrEncoderMalfunction = -12912;
constexpr OSStatus kErrInvalidSession = -12913;
constexpr OSStatus kErrPropertyNotSupported = -12900;
constexpr OSStatus kErrUnsupportedFormat = -12910;
// Parameter sets that cannot be read or describe a picture we cannot carry.
constexpr OSStatus kErrInvalidParameterSet = -12712;
constexpr OSStatus kErrParameterSetNotAvailable = -12713;
constexpr OSStatus kErrSampleBufferNotReady = -12733;
constexpr OSStatus kErrNoBlock = -12734;

enum class CodecType : uint32_t {
  kH264 = 0x61766331,  // 'avc1'
  kHEVC = 0x68766331,  // 'hvc1'
};

// A rational time; value / timescale seconds.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;
  bool valid = false;

  static MediaTime Invalid() { return {}; }
  static MediaTime Make(int64_t value, int32_t timescale) { return {value, timescale, true}; }
  // Microseconds, 0 for an invalid time.
  int64_t ToMicroseconds() const;
};

// The host's monotonic clock, in nanoseconds.
MediaTime HostClockNow();

// Output flags of a compression or decompression callback.
constexpr uint32_t kInfoFrameDropped = 1u << 1;
// With kInfoFrameDropped: the encoder left the picture out before encoding
// it (its rate buffer was full), so nothing refers to it and no key frame is
// needed after it.
constexpr uint32_t kInfoFrameSkipped = 1u << 8;

}  // namespace video_codec
