// Compression sessions: encode pictures to H.264 or HEVC and deliver each
// compressed picture asynchronously to an output callback, as 4-byte
// length-prefixed NAL units with the parameter sets in the sample's format
// description.
//
// Threads: the session's calls may come from any one thread at a time; the
// output callback runs on the session's own thread. After Invalidate returns
// no callback runs any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/video_buffers/pixel_buffer.h"
#include "platform/video_codec/media_buffers.h"
#include "platform/video_codec/video_codec_types.h"

namespace video_codec {

struct EncoderSpecification {
  bool require_hardware_accelerated_encoder = false;
  bool enable_low_latency_rate_control = false;
};

enum class CompressionProperty {
  kRealTime,                            // bool
  kPrioritizeEncodingSpeedOverQuality,  // bool
  kMaxFrameDelayCount,                  // int32
  kProfileLevel,                        // ProfileLevel
  kAllowFrameReordering,                // bool
  kColorPrimaries,                      // ColorStandard
  kYCbCrMatrix,                         // ColorStandard
  kTransferFunction,                    // ColorStandard
  kMaxKeyFrameInterval,                 // int32 frames
  kMaxKeyFrameIntervalDuration,         // int32 seconds
  kAverageBitRate,                      // int32 bits per second
  kDataRateLimits,                      // DataRateLimit
  kExpectedFrameRate,                   // int32 frames per second
};

enum class ProfileLevel { kH264BaselineAutoLevel, kHEVCMainAutoLevel };
enum class ColorStandard { kITU_R_709_2 };

// At most `bytes` in any window of `seconds`.
struct DataRateLimit {
  int64_t bytes = 0;
  int64_t seconds = 1;
  bool operator==(const DataRateLimit&) const = default;
};

using PropertyValue = std::variant<bool, int32_t, ProfileLevel, ColorStandard, DataRateLimit>;

struct FrameOptions {
  bool force_key_frame = false;
};

// status, info flags (kInfoFrameDropped), the compressed picture (null when
// dropped or failed) and the submission's own reference value.
using CompressionOutputCallback = std::function<void(
    void* source_frame_refcon, OSStatus status, uint32_t info_flags,
    std::shared_ptr<SampleBuffer> sample)>;

struct CompressionSessionParams {
  int32_t width = 0;
  int32_t height = 0;
  CodecType codec = CodecType::kH264;
  EncoderSpecification encoder_specification;
};

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;
  // Properties set before PrepareToEncodeFrames configure the encoder; rate
  // properties may also change afterwards.
  virtual OSStatus SetProperty(CompressionProperty key, const PropertyValue& value) = 0;
  virtual OSStatus PrepareToEncodeFrames() = 0;
  // Queues one picture (NV12 or BGRA of the session's size); its output, or a
  // drop, is delivered to the callback with source_frame_refcon.
  virtual OSStatus EncodeFrame(const video_buffers::PixelBufferRef& image, MediaTime presentation_time,
                               MediaTime duration, const FrameOptions* options,
                               void* source_frame_refcon) = 0;
  virtual void Invalidate() = 0;
  // What encodes: the library's or the hardware encoder's own name
  // ("libx264", "libx265", "h264_vaapi", "hevc_vaapi").
  virtual std::string ImplementationName() const { return "unknown"; }
  // True only where a hardware encoder does the work.
  virtual bool IsHardwareAccelerated() const { return false; }
};

OSStatus CompressionSessionCreate(const CompressionSessionParams& params,
                                  CompressionOutputCallback callback,
                                  std::unique_ptr<CompressionSession>* session);

// Replaces the backend behind CompressionSessionCreate (tests install the
// fake here); an empty function restores the real one.
using CompressionSessionFactory = std::function<OSStatus(
    const CompressionSessionParams&, CompressionOutputCallback, std::unique_ptr<CompressionSession>*)>;
void SetCompressionSessionFactory(CompressionSessionFactory factory);

// Whether this machine has a hardware encoder for the codec (probed once per
// process). Without one the sessions run software encoders.
bool HasHardwareEncoder(CodecType codec);
// The ImplementationName a session of the real backend for the codec has on
// this machine, before one exists.
std::string EncoderImplementationName(CodecType codec);

// The real backend, usable directly.
OSStatus CreateLibavCompressionSession(const CompressionSessionParams& params,
                                       CompressionOutputCallback callback,
                                       std::unique_ptr<CompressionSession>* session);

}  // namespace video_codec
