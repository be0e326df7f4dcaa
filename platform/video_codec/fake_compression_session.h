// A scripted stand-in for the compression backend, for tests. While a
// FakeCompressionBackend lives it serves every CompressionSessionCreate: each
// submitted picture consumes one scripted step (delay, failure, drop, or no
// answer at all); without a script a picture is answered at once. Outputs
// come from the session's own thread, as the real backend's do, and carry
// synthetic NAL units with valid parameter sets of the session's size.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/video_codec/compression_session.h"

namespace video_codec {

class FakeCompressionBackend {
 public:
  struct Step {
    int delay_ms = 0;
    OSStatus encode_status = kNoErr;    // returned by EncodeFrame (no output then)
    OSStatus callback_status = kNoErr;  // reported to the callback, no sample
    bool drop = false;                  // callback with no sample, dropped flag
    bool skip = false;                  // left out before encoding (skipped flag)
    bool no_callback = false;           // the picture is never answered
    bool bad_length = false;            // a length prefix that runs past the data
  };
  struct SessionRecord {
    CompressionSessionParams params;
    std::vector<std::pair<CompressionProperty, PropertyValue>> properties;
    int prepare_calls = 0;
    int frames = 0;
    std::vector<bool> forced_key_frames;
    bool invalidated = false;
  };

  FakeCompressionBackend();
  ~FakeCompressionBackend();
  FakeCompressionBackend(const FakeCompressionBackend&) = delete;
  FakeCompressionBackend& operator=(const FakeCompressionBackend&) = delete;

  void Push(const Step& step);
  void FailNextCreate(OSStatus status);
  void FailNextPrepare(OSStatus status);

  std::vector<SessionRecord> Sessions() const;
  // Last value of a property on a session, if it was set.
  std::optional<PropertyValue> LastProperty(size_t session, CompressionProperty key) const;

  // Synthetic parameter sets for a size, as the fake reports them (4:2:0;
  // chroma_format_idc 3 gives a 4:4:4 range-extensions set for tests).
  static std::vector<std::vector<uint8_t>> ParameterSets(CodecType codec, int32_t width,
                                                         int32_t height,
                                                         int chroma_format_idc = 1);

 private:
  class Session;
  friend class Session;

  OSStatus Create(const CompressionSessionParams& params, CompressionOutputCallback callback,
                  std::unique_ptr<CompressionSession>* out);
  Step NextStep();

  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  OSStatus fail_create_ = kNoErr;
  OSStatus fail_prepare_ = kNoErr;
  std::vector<SessionRecord> sessions_;
};

}  // namespace video_codec
