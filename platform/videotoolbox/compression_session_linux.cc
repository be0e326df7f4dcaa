// Compression sessions over libavcodec: VAAPI when a render node exists,
// otherwise libx264 / libx265 tuned for low latency (no B-frames, no
// look-ahead, no scene-cut key frames). Pictures are encoded on the session's
// own thread and handed to the output callback one by one.
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/videotoolbox/annexb.h"
#include "platform/videotoolbox/compression_session.h"
#include "platform/videotoolbox/libav_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace videotoolbox {

namespace {

// Without a bit-rate request the encoder still runs in average-bit-rate mode
// so that later rate changes can be applied in place.
constexpr int64_t kDefaultBitRate = 6'000'000;

// What the caller has asked for so far. A zero in the rate and key-frame fields means no request:
// the bit rate falls back to kDefaultBitRate, the frame rate to 60 and the key-frame interval to
// 10000 pictures, while a zero duration adds no cap. OpenCodec works from a copy of this struct.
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
};

// One submitted picture. It holds its image reference until the picture is encoded or dropped, and
// its refcon goes back to the caller with the result.
struct Job {
  corevideo::PixelBufferRef image;
  int64_t pts_us = 0;
  bool force_key = false;
  void* refcon = nullptr;
};

// Callers' threads store settings and queue jobs under mutex_; the worker takes jobs out and alone
// touches the codec once it runs. Codec state therefore needs no lock, but it may be used
// elsewhere only before the worker starts or after it is joined. Callbacks run on the worker
// without the lock, so they may set properties or submit pictures. They must not call Invalidate
// or destroy the session, since the worker would then join itself.
class LibavCompressionSession : public CompressionSession {
 public:
  LibavCompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb)
      : params_(params), callback_(std::move(cb)) {}
  // The worker uses this object's members, so it has to be joined before they are destroyed.
  ~LibavCompressionSession() override { Invalidate(); }

  OSStatus SetProperty(CompressionProperty key, const PropertyValue& value) override;
  OSStatus PrepareToEncodeFrames() override;
  OSStatus EncodeFrame(const corevideo::PixelBufferRef& image, MediaTime pts, MediaTime duration,
                       const FrameOptions* options, void* refcon) override;
  void Invalidate() override;

 private:
  bool OpenCodec(bool hardware);
  void CloseCodec();
  void ApplyRates();
  void Run();
  void EncodeJob(Job& job);
  bool FillFrame(const corevideo::PixelBufferRef& image, AVFrame** frame_out);
  void Deliver(AVPacket* packet, void* refcon);
  bool UpdateFormatFromUnits(const std::vector<NalSpan>& units);

  const CompressionSessionParams params_;
  const CompressionOutputCallback callback_;

  std::mutex mutex_;  // guards settings_, queue_, flags
  std::condition_variable wake_;
  Settings settings_;
  std::deque<Job> queue_;
  bool prepared_ = false;
  bool stopping_ = false;
  bool invalidated_ = false;
  // Set when a rate property changes after preparation. Cleared once the codec has taken the new
  // rates or Run finds the move too small to act on.
  bool rates_dirty_ = false;
  std::thread worker_;

  // Encoder thread only (after Prepare).
  AVCodecContext* ctx_ = nullptr;
  bool hardware_ = false;
  // True when ApplyRates can act on the open codec; false means a rate change needs a reopen.
  bool in_place_rates_ = false;
  // Conversion target, allocated on the first picture whose format differs from the encoder's
  // input and then reused.
  AVFrame* sw_frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int sws_src_format_ = -1;
  int64_t last_pts_ = -1;
  // Time of the first encoded picture; encoder timestamps count from it. It survives a reopen, so
  // the time line goes on.
  int64_t first_pts_us_ = -1;
  // Attached to each delivered sample. CloseCodec leaves it alone, so the last complete
  // description stays in use until new parameter sets replace it.
  std::shared_ptr<const FormatDescription> format_;
};

// Stores the value for the next opening of the codec. Changes to bit rate, limit or frame rate
// after preparation also raise rates_dirty_, which the worker examines when it takes the next
// picture; this call does not wake it.
OSStatus LibavCompressionSession::SetProperty(CompressionProperty key, const PropertyValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (invalidated_) return kErrInvalidSession;
  auto as_bool = [&](bool* out) {
    if (!std::holds_alternative<bool>(value)) return kErrParam;
    *out = std::get<bool>(value);
    return kNoErr;
  };
  // A wrong type or a negative number is refused and leaves the earlier setting as it was.
  auto as_int = [&](int32_t* out) {
    if (!std::holds_alternative<int32_t>(value)) return kErrParam;
    if (std::get<int32_t>(value) < 0) return kErrParam;
    *out = std::get<int32_t>(value);
    return kNoErr;
  };
  switch (key) {
    case CompressionProperty::kRealTime: return as_bool(&settings_.real_time);
    case CompressionProperty::kPrioritizeEncodingSpeedOverQuality:
      return as_bool(&settings_.prioritize_speed);
    case CompressionProperty::kMaxFrameDelayCount: return as_int(&settings_.max_frame_delay);
    case CompressionProperty::kAllowFrameReordering: return as_bool(&settings_.allow_reordering);
    case CompressionProperty::kProfileLevel: {
      if (!std::holds_alternative<ProfileLevel>(value)) return kErrParam;
      const ProfileLevel p = std::get<ProfileLevel>(value);
      const bool hevc = params_.codec == CodecType::kHEVC;
      // The codec and the profile must belong together: an HEVC session takes just the HEVC
      // profile, and an H.264 session takes the others.
      if (hevc != (p == ProfileLevel::kHEVCMainAutoLevel)) return kErrPropertyNotSupported;
      settings_.profile = p;
      return kNoErr;
    }
    case CompressionProperty::kColorPrimaries:
    case CompressionProperty::kYCbCrMatrix:
    case CompressionProperty::kTransferFunction:
      if (!std::holds_alternative<ColorStandard>(value)) return kErrParam;
      // The three properties share one flag, so setting one of them makes OpenCodec mark
      // primaries, transfer and matrix together as BT.709.
      settings_.bt709 = true;
      return kNoErr;
    case CompressionProperty::kMaxKeyFrameInterval:
      return as_int(&settings_.max_key_frame_interval);
    case CompressionProperty::kMaxKeyFrameIntervalDuration:
      return as_int(&settings_.max_key_frame_duration);
    case CompressionProperty::kAverageBitRate: {
      OSStatus s = as_int(&settings_.average_bit_rate);
      // Before preparation no flag is needed, because OpenCodec reads the settings anyway. A
      // refused value must not trigger a rate update.
      rates_dirty_ = rates_dirty_ || (s == kNoErr && prepared_);
      return s;
    }
    case CompressionProperty::kDataRateLimits: {
      if (!std::holds_alternative<DataRateLimit>(value)) return kErrParam;
      const DataRateLimit l = std::get<DataRateLimit>(value);
      // ApplyRates divides by seconds, so it has to be positive. Zero bytes is accepted and takes
      // the limit away again.
      if (l.bytes < 0 || l.seconds <= 0) return kErrParam;
      settings_.data_rate_limit = l;
      rates_dirty_ = rates_dirty_ || prepared_;
      return kNoErr;
    }
    case CompressionProperty::kExpectedFrameRate: {
      OSStatus s = as_int(&settings_.expected_frame_rate);
      rates_dirty_ = rates_dirty_ || (s == kNoErr && prepared_);
      return s;
    }
  }
  return kErrPropertyNotSupported;
}

// Needs an allocated ctx_. It runs both before the codec is opened and, for libx264, between
// pictures on the open one.
void LibavCompressionSession::ApplyRates() {
  // Called on the encoder thread with mutex_ held.
  const Settings& s = settings_;
  ctx_->bit_rate = s.average_bit_rate > 0 ? s.average_bit_rate : kDefaultBitRate;
  if (s.data_rate_limit.bytes > 0) {
    const int64_t bits = s.data_rate_limit.bytes * 8;
    // The peak may not lie below the average. With 125,000 bytes per 1 second the limit is
    // 1,000,000 bits/s; with an average of 1,500,000 the peak becomes 1,500,000.
    ctx_->rc_max_rate = std::max<int64_t>(bits / s.data_rate_limit.seconds, ctx_->bit_rate);
    ctx_->rc_buffer_size = static_cast<int>(std::min<int64_t>(bits, INT32_MAX));
  } else {
    // Until a limit is asked for, the average rate bounds the stream over
    // one second. Running with a limit from the start keeps the parameter
    // sets the same when the first limit arrives: x265 then switches on QP
    // deltas in its PPS (the receiver keeps the sets it has for a size and
    // would misread every later slice), and x264 cannot turn a limit on
    // after opening.
    ctx_->rc_max_rate = ctx_->bit_rate;
    ctx_->rc_buffer_size = static_cast<int>(std::min<int64_t>(ctx_->bit_rate, INT32_MAX));
  }
  // OpenCodec also uses this frame rate to turn a key-frame duration into a number of pictures.
  const int fps = s.expected_frame_rate > 0 ? s.expected_frame_rate : 60;
  ctx_->framerate = AVRational{fps, 1};
}

// Opens one encoder, hardware or software, and returns false without leaving ctx_ allocated if
// that fails, so that the caller can try the other. It takes mutex_ itself, so callers must not
// hold it.
bool LibavCompressionSession::OpenCodec(bool hardware) {
  const bool hevc = params_.codec == CodecType::kHEVC;
  const char* name = hardware ? (hevc ? "hevc_vaapi" : "h264_vaapi") : (hevc ? "libx265" : "libx264");
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return false;
  AVBufferRef* device = nullptr;
  if (hardware && !(device = internal::OpenVaapiDevice())) return false;

  ctx_ = avcodec_alloc_context3(codec);
  Settings s;
  {
    // The copy, the rates and the cleared flag belong to one locked step: a change made by another
    // thread after preparation then either is included here or raises the flag again.
    std::lock_guard<std::mutex> lock(mutex_);
    s = settings_;
    ApplyRates();
    rates_dirty_ = false;
  }
  ctx_->width = params_.width;
  ctx_->height = params_.height;
  // Microseconds, the unit in which EncodeJob computes timestamps.
  ctx_->time_base = AVRational{1, 1000000};
  ctx_->max_b_frames = 0;
  // The global header flag makes the encoder put its parameter sets into extradata. The format
  // description is read from there below, and PrepareToEncodeFrames fails without one.
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
  int gop = s.max_key_frame_interval > 0 ? s.max_key_frame_interval : 10000;
  if (s.max_key_frame_duration > 0) {
    // Must come after ApplyRates, which sets framerate. A duration of 2 seconds at the default 60
    // frames gives 120 pictures, which replaces the default of 10000; the smaller of the two
    // bounds wins.
    gop = static_cast<int>(std::min<int64_t>(gop, int64_t{s.max_key_frame_duration} * ctx_->framerate.num));
  }
  ctx_->gop_size = gop;
  ctx_->keyint_min = gop;
  if (s.bt709) {
    ctx_->color_primaries = AVCOL_PRI_BT709;
    ctx_->color_trc = AVCOL_TRC_BT709;
    ctx_->colorspace = AVCOL_SPC_BT709;
  }
  ctx_->color_range = AVCOL_RANGE_MPEG;

  const std::string keyint = std::to_string(gop);
  if (hardware) {
    ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
    // The pool from which EncodeJob takes a surface for each uploaded picture.
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = params_.width;
    fc->height = params_.height;
    fc->initial_pool_size = 4;
    if (av_hwframe_ctx_init(frames) < 0) {
      av_buffer_unref(&frames);
      av_buffer_unref(&device);
      avcodec_free_context(&ctx_);
      return false;
    }
    // The codec context now owns this reference and releases it when it is freed. The frames
    // context keeps its own reference to the device, so the local one can go.
    ctx_->hw_frames_ctx = frames;
    av_buffer_unref(&device);
    ctx_->profile = hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_CONSTRAINED_BASELINE;
  } else if (hevc) {
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(ctx_->priv_data, "preset", s.prioritize_speed ? "ultrafast" : "superfast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
    if (s.profile) av_opt_set(ctx_->priv_data, "profile", "main", 0);
    const std::string p = "log-level=error:info=0:scenecut=0:bframes=0:keyint=" + keyint +
                          ":min-keyint=" + keyint;
    av_opt_set(ctx_->priv_data, "x265-params", p.c_str(), 0);
  } else {
    ctx_->pix_fmt = AV_PIX_FMT_NV12;
    av_opt_set(ctx_->priv_data, "preset", s.prioritize_speed ? "superfast" : "veryfast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
    if (s.profile) av_opt_set(ctx_->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0:bframes=0:rc-lookahead=0", 0);
    ctx_->thread_count = 4;
  }
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    avcodec_free_context(&ctx_);
    return false;
  }
  hardware_ = hardware;
  // libx264 applies rate changes between frames; the others cannot and are
  // reopened (which starts with a key frame) when the bit rate moves by a
  // quarter or more.
  in_place_rates_ = !hardware && !hevc;
  // Gives the session its format before the first picture is encoded.
  if (ctx_->extradata && ctx_->extradata_size > 0) {
    UpdateFormatFromUnits(SplitAnnexB(ctx_->extradata, static_cast<size_t>(ctx_->extradata_size)));
  }
  return true;
}

// Also drops the conversion frame and scaler, because the next codec may want another input
// format: after a fall back from VAAPI to libx265 the target changes from NV12 to planar YUV420P.
// Harmless when nothing is open, since each of these calls accepts null.
void LibavCompressionSession::CloseCodec() {
  avcodec_free_context(&ctx_);
  av_frame_free(&sw_frame_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  sws_src_format_ = -1;
}

// Builds a new format_ when the units contain every parameter set the codec needs. Otherwise it
// returns false and keeps the old description.
bool LibavCompressionSession::UpdateFormatFromUnits(const std::vector<NalSpan>& units) {
  const bool hevc = params_.codec == CodecType::kHEVC;
  // VPS, SPS and PPS for HEVC; SPS and PPS for H.264. This order is also the order in which the
  // sets are passed on, whatever their order in the stream.
  const std::vector<int> kinds = hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
  std::vector<const uint8_t*> sets(kinds.size(), nullptr);
  std::vector<size_t> sizes(kinds.size(), 0);
  for (const auto& u : units) {
    const int type = hevc ? HevcNalType(u) : H264NalType(u);
    for (size_t k = 0; k < kinds.size(); ++k) {
      // The first set of each kind wins: units of types 7, 8, 8 give the 7 and the first 8.
      if (type == kinds[k] && !sets[k]) {
        sets[k] = u.data;
        sizes[k] = u.size;
      }
    }
  }
  for (auto* p : sets) {
    if (!p) return false;
  }
  std::shared_ptr<const FormatDescription> desc;
  const OSStatus status =
      hevc ? FormatDescription::CreateFromHEVCParameterSets(sets, sizes, 4, &desc)
           : FormatDescription::CreateFromH264ParameterSets(sets, sizes, 4, &desc);
  if (status != kNoErr) return false;
  format_ = std::move(desc);
  return true;
}

// Opens the codec on the caller's thread, then starts the worker. A repeated call after success
// does nothing. The lock is released in between because OpenCodec takes it.
OSStatus LibavCompressionSession::PrepareToEncodeFrames() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return kErrInvalidSession;
    if (prepared_) return kNoErr;
  }
  internal::InitLibavLogging();
  bool opened = false;
  if (!internal::FindRenderNode().empty()) {
    opened = OpenCodec(true);
    if (!opened) spdlog::info("VAAPI encoder unavailable, using software encoder");
  }
  // Software is the fallback both when there is no render node and when the hardware encoder would
  // not open.
  if (!opened) opened = OpenCodec(false);
  if (!opened) return kErrCouldNotFindEncoder;
  if (!format_) {
    CloseCodec();
    return kErrEncoderMalfunction;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  prepared_ = true;
  // Started last, because from here on the codec state belongs to the worker.
  worker_ = std::thread([this] { Run(); });
  return kNoErr;
}

// Checks the picture and queues it. Success means just that it was accepted; the encoding result
// arrives later through the callback with the same refcon.
OSStatus LibavCompressionSession::EncodeFrame(const corevideo::PixelBufferRef& image,
                                              MediaTime pts, MediaTime duration,
                                              const FrameOptions* options, void* refcon) {
  if (!image) return kErrParam;
  // The codec is opened for one fixed size and the scaler is used for format conversion, so other
  // sizes are refused.
  if (image->GetWidth() != params_.width || image->GetHeight() != params_.height) return kErrParam;
  if (image->GetPixelFormat() != corevideo::PixelFormat::kNV12 &&
      image->GetPixelFormat() != corevideo::PixelFormat::kBGRA) {
    return kErrPixelTransferNotSupported;
  }
  bool prepared = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return kErrInvalidSession;
    prepared = prepared_;
  }
  // Encoding without an explicit prepare prepares first.
  if (!prepared) {
    const OSStatus s = PrepareToEncodeFrames();
    if (s != kNoErr) return s;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back({image, pts.ToMicroseconds(), options && options->force_key_frame, refcon});
  wake_.notify_one();
  return kNoErr;
}

// Stops the session for good; a second call returns at once. A picture already being encoded is
// finished and still gets its callback.
void LibavCompressionSession::Invalidate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    stopping_ = true;
    queue_.clear();  // pending pictures are dropped without callbacks
  }
  wake_.notify_all();
  // Joined without the lock, since the worker needs it to see stopping_. The codec may be closed
  // only after this, because the worker could still be using it.
  if (worker_.joinable()) worker_.join();
  CloseCodec();
}

// Takes the newest picture, settles pending rate changes and encodes it. Decisions are made under
// the lock; callbacks, reopening and encoding happen outside it, so callers are not blocked for
// the length of an encode.
void LibavCompressionSession::Run() {
  for (;;) {
    Job job;
    bool reopen = false;
    std::vector<void*> skipped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping comes before remaining work.
      if (stopping_) return;
      // When pictures pile up faster than they are encoded, only the newest
      // is encoded; a key-frame request of a skipped one carries over.
      bool force_key = false;
      // With A (key frame requested), B and C waiting, A and B are reported as dropped and C is
      // encoded as a key frame.
      while (queue_.size() > 1) {
        force_key = force_key || queue_.front().force_key;
        skipped.push_back(queue_.front().refcon);
        queue_.pop_front();
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      job.force_key = job.force_key || force_key;
      if (rates_dirty_ && ctx_ && in_place_rates_) {
        ApplyRates();
        rates_dirty_ = false;
      } else if (rates_dirty_ && ctx_) {
        // Reopening costs a key frame, so small moves are not worth it.
        const int64_t wanted = settings_.average_bit_rate > 0 ? settings_.average_bit_rate
                                                               : kDefaultBitRate;
        const int64_t running = ctx_->bit_rate;
        // Running at 1,000,000, a request for 1,200,000 gives 200,000 * 4 = 800,000, which is
        // below 1,000,000, so it is ignored. A request for 1,250,000 gives exactly 1,000,000 and
        // reopens.
        if (running > 0 && std::llabs(wanted - running) * 4 < running) rates_dirty_ = false;
      }
      reopen = rates_dirty_;
    }
    // Reported before the newer picture is encoded, so callbacks keep the order of submission.
    for (void* refcon : skipped) callback_(refcon, kNoErr, kInfoFrameDropped, nullptr);
    if (reopen) {
      const bool hw = hardware_;
      CloseCodec();
      // Tries the same kind of encoder first, then software if hardware no longer opens. If both
      // fail, this picture is answered with an error and the worker lives on.
      if (!OpenCodec(hw) && !(hw && OpenCodec(false))) {
        callback_(job.refcon, kErrEncoderMalfunction, 0, nullptr);
        continue;
      }
      last_pts_ = -1;
    }
    EncodeJob(job);
  }
}

// Produces a frame in the encoder's input format, either wrapping the image's own memory or
// converting it. On success the caller frees the frame; on failure nothing is handed over.
bool LibavCompressionSession::FillFrame(const corevideo::PixelBufferRef& image, AVFrame** out) {
  const corevideo::PixelBuffer* pb = image.get();
  const bool nv12 = pb->GetPixelFormat() == corevideo::PixelFormat::kNV12;
  // A VAAPI context reports its surface format, but uploads start from NV12 in normal memory.
  // libx265 takes planar YUV420P, so for it NV12 pictures are converted too.
  const AVPixelFormat target = hardware_ ? AV_PIX_FMT_NV12 : ctx_->pix_fmt;
  AVFrame* src = av_frame_alloc();
  src->width = pb->GetWidth();
  src->height = pb->GetHeight();
  src->format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
  // The planes are borrowed, not copied, so the image must outlive the use of this frame. The job
  // holds it until then.
  for (size_t p = 0; p < pb->GetPlaneCount(); ++p) {
    src->data[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(p));
    src->linesize[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(p));
  }
  if (src->format == target) {
    *out = src;  // the encoder copies the picture during the send call
    return true;
  }
  if (!sw_frame_) {
    sw_frame_ = av_frame_alloc();
    sw_frame_->width = ctx_->width;
    sw_frame_->height = ctx_->height;
    sw_frame_->format = target;
    if (av_frame_get_buffer(sw_frame_, 0) < 0) {
      av_frame_free(&src);
      av_frame_free(&sw_frame_);
      return false;
    }
  }
  // The scaler is tied to its source format, so it is rebuilt when the caller switches between
  // NV12 and BGRA.
  if (sws_src_format_ != src->format) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format),
                          ctx_->width, ctx_->height, target, SWS_POINT, nullptr, nullptr, nullptr);
    sws_src_format_ = src->format;
  }
  // The encoder may still hold a reference to the previous picture's buffer. This gives the frame
  // a fresh buffer in that case, so the conversion cannot overwrite a picture in use.
  if (!sws_ || av_frame_make_writable(sw_frame_) < 0) {
    av_frame_free(&src);
    return false;
  }
  sws_scale(sws_, src->data, src->linesize, 0, src->height, sw_frame_->data, sw_frame_->linesize);
  av_frame_free(&src);
  *out = av_frame_clone(sw_frame_);
  return *out != nullptr;
}

// Encodes one picture and makes exactly one callback for it, whichever way it ends.
void LibavCompressionSession::EncodeJob(Job& job) {
  AVFrame* frame = nullptr;
  if (!ctx_ || !FillFrame(job.image, &frame)) {
    callback_(job.refcon, kErrEncoderMalfunction, 0, nullptr);
    return;
  }
  if (hardware_) {
    AVFrame* hw = av_frame_alloc();
    // The encoder reads GPU surfaces, so the picture is copied into one from the pool; the frame
    // in normal memory is not needed afterwards.
    if (av_hwframe_get_buffer(ctx_->hw_frames_ctx, hw, 0) < 0 ||
        av_hwframe_transfer_data(hw, frame, 0) < 0) {
      av_frame_free(&hw);
      av_frame_free(&frame);
      callback_(job.refcon, kErrEncoderMalfunction, 0, nullptr);
      return;
    }
    av_frame_free(&frame);
    frame = hw;
  }
  if (first_pts_us_ < 0) first_pts_us_ = job.pts_us;
  int64_t pts = job.pts_us - first_pts_us_;
  // Encoder timestamps must increase strictly. Input times 5000, 5000 and 4000 become 0, 1 and 2.
  if (pts <= last_pts_) pts = last_pts_ + 1;
  last_pts_ = pts;
  frame->pts = pts;
  frame->pict_type = job.force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  const int sent = avcodec_send_frame(ctx_, frame);
  // Freed whether or not the send worked; the encoder keeps its own reference or copy.
  av_frame_free(&frame);
  if (sent < 0) {
    callback_(job.refcon, kErrEncoderMalfunction, 0, nullptr);
    return;
  }
  AVPacket* packet = av_packet_alloc();
  bool delivered = false;
  // The first packet answers this job. Further ones are read so that the encoder is drained, but
  // not delivered, as the refcon may be answered once only.
  while (avcodec_receive_packet(ctx_, packet) == 0) {
    if (!delivered) {
      Deliver(packet, job.refcon);
      delivered = true;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // No output and no error: the caller learns that the picture was left out.
  if (!delivered) callback_(job.refcon, kNoErr, kInfoFrameDropped, nullptr);
}

// Turns one Annex B packet into a length-prefixed sample and passes it to the callback.
void LibavCompressionSession::Deliver(AVPacket* packet, void* refcon) {
  const bool hevc = params_.codec == CodecType::kHEVC;
  std::vector<NalSpan> units = SplitAnnexB(packet->data, static_cast<size_t>(packet->size));
  // In-band parameter sets move to the format description; delimiters go.
  std::vector<NalSpan> params, picture;
  for (const auto& u : units) {
    const int t = hevc ? HevcNalType(u) : H264NalType(u);
    const bool is_param = hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
    const bool is_aud = hevc ? t == 35 : t == 9;
    if (is_param) {
      params.push_back(u);
    } else if (!is_aud) {
      picture.push_back(u);
    }
  }
  // Done before the sample is built, so that a picture arriving with new parameter sets carries
  // the new description.
  if (!params.empty()) UpdateFormatFromUnits(params);
  if (picture.empty() || !format_) {
    callback_(refcon, kNoErr, kInfoFrameDropped, nullptr);
    return;
  }
  auto block = BlockBuffer::CreateWithData(internal::ToLengthPrefixed(picture));
  std::shared_ptr<SampleBuffer> sample;
  if (SampleBuffer::CreateReady(block, format_, 1, &sample) != kNoErr) {
    callback_(refcon, kErrEncoderMalfunction, 0, nullptr);
    return;
  }
  // Taken from the packet rather than the request, since the encoder also starts key frames by
  // itself.
  sample->SetKeyFrame((packet->flags & AV_PKT_FLAG_KEY) != 0);
  callback_(refcon, kNoErr, 0, std::move(sample));
}

}  // namespace

// Checks the parameters and creates the session without opening a codec, so preparation can still
// fail later. The output pointer is written only on success.
OSStatus CreateLibavCompressionSession(const CompressionSessionParams& params,
                                       CompressionOutputCallback callback,
                                       std::unique_ptr<CompressionSession>* session) {
  if (!session || !callback) return kErrParam;
  // 4:2:0 chroma is halved in both directions, so both sizes must be even.
  if (params.width <= 0 || params.height <= 0 || params.width > 8192 || params.height > 8192 ||
      params.width % 2 || params.height % 2) {
    return kErrParam;
  }
  if (params.codec != CodecType::kH264 && params.codec != CodecType::kHEVC) {
    return kErrCouldNotFindEncoder;
  }
  const char* name = params.codec == CodecType::kHEVC ? "libx265" : "libx264";
  // One possible encoder is enough: the software one by name, or a render node that may offer a
  // hardware one.
  if (!avcodec_find_encoder_by_name(name) && internal::FindRenderNode().empty()) {
    return kErrCouldNotFindEncoder;
  }
  *session = std::make_unique<LibavCompressionSession>(params, std::move(callback));
  return kNoErr;
}

}  // namespace videotoolbox
