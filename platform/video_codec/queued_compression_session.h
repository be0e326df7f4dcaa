// The part every software-backed compression session shares (internal to
// this layer): properties, the queue of submitted pictures, the encoder
// thread, and the hand-over of each compressed picture to the output
// callback. A backend opens, reconfigures and runs one concrete encoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_codec/annexb.h"
#include "platform/video_codec/compression_session.h"

namespace video_codec::internal {

// Without a bit-rate request the encoder still runs in average-bit-rate mode
// so that later rate changes can be applied in place.
constexpr int64_t kDefaultBitRate = 6'000'000;
// The rate buffer (VBV) holds this many frame budgets: a frame is never far
// larger than its share of the rate, so none waits long in the pacer. The
// budget and the buffer are counted at the one rate of pictures the encoder
// is given, so that the buffer always holds more than a picture's share and
// the stream can reach its rate at any frame rate (a buffer below one budget
// would cap every picture under its share).
constexpr double kRateBufferFrames = 1.5;
// The refresh of the display the encode time is measured against: pictures
// are grabbed and encoded on its grid, whatever rate they come at.
constexpr int kDisplayFrameRate = 60;
// kRateBufferFrames frame budgets of `bits_per_second` at
// `frames_per_second`.
double RateBufferBits(double bits_per_second, int frames_per_second);

struct Settings {
  bool real_time = false;
  bool prioritize_speed = false;
  int32_t max_frame_delay = -1;
  std::optional<ProfileLevel> profile;
  bool allow_reordering = true;
  bool bt709 = false;
  int32_t max_key_frame_interval = 0;
  int32_t max_key_frame_duration = 0;
  int32_t average_bit_rate = 0;
  DataRateLimit data_rate_limit;
  int32_t expected_frame_rate = 0;

  int64_t BitRate() const { return average_bit_rate > 0 ? average_bit_rate : kDefaultBitRate; }
  int FrameRate() const { return expected_frame_rate > 0 ? expected_frame_rate : 60; }
  // The ceiling of the rate: the data-rate limit, never below the average.
  int64_t MaxBitRate() const;
  // The rate buffer in bits: kRateBufferFrames frame budgets of the ceiling
  // at FrameRate().
  int64_t RateBufferBits() const;
  // Frames between key frames the encoder makes on its own.
  int KeyFrameInterval() const;
};

struct Job {
  video_buffers::PixelBufferRef image;
  int64_t pts_us = 0;
  bool force_key = false;
  void* refcon = nullptr;
};

// What an open encoder did with new rates.
enum class RateChange {
  kApplied,  // in place, from the next picture on
  kReopen,   // it must be reopened to take them
  kRefused,  // it refused them: a failure the caller hears of
};

// The rate buffer an encoder was asked for and the one it reports it
// applied (libraries may raise what they are given), in bits.
struct AppliedRateBuffer {
  int64_t wanted_bits = 0;
  int64_t applied_bits = 0;
  int64_t max_bit_rate = 0;  // what the library drains it by, bits per second
};

// The speed step an encoder was last moved to and the one whose analysis
// the parameters in force hold (-1: none of them).
struct AppliedSpeedStep {
  int wanted = -1;
  int applied = -1;
};

class QueuedCompressionSession : public CompressionSession {
 public:
  QueuedCompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb);
  // Backends call Invalidate in their own destructor, before their encoder
  // goes away.
  ~QueuedCompressionSession() override = default;

  OSStatus SetProperty(CompressionProperty key, const PropertyValue& value) override;
  OSStatus PrepareToEncodeFrames() override;
  OSStatus EncodeFrame(const video_buffers::PixelBufferRef& image, MediaTime pts, MediaTime duration,
                       const FrameOptions* options, void* refcon) override;
  void Invalidate() override;
  std::string ImplementationName() const override = 0;

  // The rate buffer of the open encoder, once a rate has reached it; nothing
  // for encoders whose buffer is this layer's own.
  virtual std::optional<AppliedRateBuffer> GetAppliedRateBuffer() const { return std::nullopt; }
  // Read with the rate buffer, for encoders whose speed moves in steps.
  virtual std::optional<AppliedSpeedStep> GetAppliedSpeedStep() const { return std::nullopt; }

 protected:
  // Opens the encoder with these settings (caller's thread, before the
  // encoder thread starts). Returns false when no encoder could be opened.
  virtual bool Open(const Settings& settings) = 0;
  virtual void Close() = 0;
  // Applies changed rates to the open encoder, on the encoder thread.
  virtual RateChange ApplyRates(const Settings& settings) = 0;
  // Encodes one picture, on the encoder thread; every job is answered
  // through Answer or Deliver, now or with a later job.
  virtual void EncodeJob(Job& job) = 0;

  // Hands one Annex B access unit to the callback: its parameter sets go to
  // the format description, delimiters are dropped.
  // `qp` is the picture's quantiser, -1 when unknown.
  void Deliver(const uint8_t* data, size_t size, bool key_frame, void* refcon, int qp = -1);
  void Answer(void* refcon, OSStatus status, uint32_t flags) {
    callback_(refcon, status, flags, nullptr);
  }
  bool UpdateFormatFromUnits(const std::vector<NalSpan>& units);
  // Presentation times in microseconds from the first picture, strictly
  // increasing.
  int64_t NextPts(int64_t pts_us);
  void ResetPts() { last_pts_ = -1; }

  const CompressionSessionParams params_;
  bool hevc() const { return params_.codec == CodecType::kHEVC; }

 private:
  void Run();

  const CompressionOutputCallback callback_;
  std::mutex mutex_;  // guards settings_, queue_, flags
  std::condition_variable wake_;
  Settings settings_;
  std::deque<Job> queue_;
  bool prepared_ = false;
  bool stopping_ = false;
  bool invalidated_ = false;
  bool rates_dirty_ = false;
  std::thread worker_;

  // Encoder thread only.
  int64_t last_pts_ = -1;
  int64_t first_pts_us_ = -1;
  std::shared_ptr<const FormatDescription> format_;
};

// Software H.264 and H.265 through libx264 and libx265 themselves. x264's
// speed follows its encode time as `now_us` (a steady clock in
// microseconds; the system's when empty) measures it.
OSStatus CreateX264CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session);
OSStatus CreateX264CompressionSessionTimedBy(const CompressionSessionParams& params,
                                             CompressionOutputCallback callback,
                                             std::unique_ptr<CompressionSession>* session,
                                             std::function<int64_t()> now_us);
OSStatus CreateX265CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session);

}  // namespace video_codec::internal
