/*
 * Turns submitted pictures into compressed samples on one encoder thread. EncodeFrame queues a
 * picture, Run takes it out together with the newest settings, the backend's EncodeJob compresses
 * it, and Deliver or Answer reports the result through the callback. The mutex covers the queue,
 * the settings and the state flags, and Run releases it before it calls the backend or the
 * callback. Preparing must come first, because it opens the encoder and starts the thread;
 * EncodeFrame does so itself when needed. Invalidate ends the session for good.
 */
#include "platform/video_codec/queued_compression_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "platform/video_codec/libav_common.h"

namespace video_codec::internal {

// A limit of 1,000,000 bytes over 1 second gives 8,000,000 bit/s, which replaces an average of
// 6,000,000; a limit below the average has no effect. SetProperty refuses limits of zero or fewer
// seconds, which keeps the division valid.
int64_t Settings::MaxBitRate() const {
  int64_t max = BitRate();
  if (data_rate_limit.bytes > 0) {
    max = std::max<int64_t>(data_rate_limit.bytes * 8 / data_rate_limit.seconds, max);
  }
  return max;
}

// 6,000,000 bit/s at 60 frames a second is 100,000 bits a frame, so the buffer is 150,000 bits. A
// frame rate below 1 counts as 1.
double RateBufferBits(double bits_per_second, int frames_per_second) {
  return bits_per_second * kRateBufferFrames / std::max(frames_per_second, 1);
}

int64_t Settings::RateBufferBits() const {
  // The internal:: prefix is needed because the plain name would find this member function, which
  // takes no arguments. The result never falls below 1000 bits, however low the rate.
  return std::max<int64_t>(
      static_cast<int64_t>(std::llround(internal::RateBufferBits(double(MaxBitRate()), FrameRate()))),
      1000);
}

// The shorter of the two limits wins. With no interval set and a duration of 2 at 60 frames a
// second, the result is min(10000, 120) = 120. The product is taken in 64 bits so that a long
// duration cannot overflow before the minimum is applied.
int Settings::KeyFrameInterval() const {
  int gop = max_key_frame_interval > 0 ? max_key_frame_interval : 10000;
  if (max_key_frame_duration > 0) {
    gop = static_cast<int>(std::min<int64_t>(gop, int64_t{max_key_frame_duration} * FrameRate()));
  }
  return std::max(gop, 1);
}

QueuedCompressionSession::QueuedCompressionSession(const CompressionSessionParams& params,
                                                   CompressionOutputCallback cb)
    : params_(params), callback_(std::move(cb)) {}

// Before preparation a value is just stored for Open. Afterwards the bit rate, the data-rate limit
// and the frame rate also mark the rates dirty, so Run passes them on with the next picture. Other
// properties changed that late raise no flag of their own and travel with the settings copy of the
// next rate change.
OSStatus QueuedCompressionSession::SetProperty(CompressionProperty key, const PropertyValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (invalidated_) return kErrInvalidSession;
  auto as_bool = [&](bool* out) {
    if (!std::holds_alternative<bool>(value)) return kErrParam;
    *out = std::get<bool>(value);
    return kNoErr;
  };
  auto as_int = [&](int32_t* out) {
    if (!std::holds_alternative<int32_t>(value)) return kErrParam;
    // Negative numbers are refused, so the -1 that max_frame_delay starts with keeps meaning that
    // it was not set.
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
      // An HEVC session accepts just the HEVC profile, and an H.264 session accepts the others.
      if (hevc() != (p == ProfileLevel::kHEVCMainAutoLevel)) return kErrPropertyNotSupported;
      settings_.profile = p;
      return kNoErr;
    }
    case CompressionProperty::kColorPrimaries:
    case CompressionProperty::kYCbCrMatrix:
    case CompressionProperty::kTransferFunction:
      if (!std::holds_alternative<ColorStandard>(value)) return kErrParam;
      settings_.bt709 = true;
      return kNoErr;
    case CompressionProperty::kMaxKeyFrameInterval:
      return as_int(&settings_.max_key_frame_interval);
    case CompressionProperty::kMaxKeyFrameIntervalDuration:
      return as_int(&settings_.max_key_frame_duration);
    case CompressionProperty::kAverageBitRate: {
      OSStatus s = as_int(&settings_.average_bit_rate);
      // The flag is combined with its old value so that a failed call does not lose an earlier
      // change still waiting for Run.
      rates_dirty_ = rates_dirty_ || (s == kNoErr && prepared_);
      return s;
    }
    case CompressionProperty::kDataRateLimits: {
      if (!std::holds_alternative<DataRateLimit>(value)) return kErrParam;
      const DataRateLimit l = std::get<DataRateLimit>(value);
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

OSStatus QueuedCompressionSession::PrepareToEncodeFrames() {
  Settings settings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return kErrInvalidSession;
    if (prepared_) return kNoErr;
    // Open works on a copy, so the mutex is not held while the encoder opens.
    settings = settings_;
    rates_dirty_ = false;
  }
  InitLibavLogging();
  if (!Open(settings)) return kErrCouldNotFindEncoder;
  // Open has to leave a format behind, through UpdateFormatFromUnits. On either failure prepared_
  // stays false, and a later call tries again.
  if (!format_) {
    Close();
    return kErrEncoderMalfunction;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  prepared_ = true;
  worker_ = std::thread([this] { Run(); });
  return kNoErr;
}

// Success means that the picture is queued; its outcome comes later through the callback. Sizes
// are compared with the lowest bit cleared, so a 641x361 picture fits a 640x360 session.
OSStatus QueuedCompressionSession::EncodeFrame(const video_buffers::PixelBufferRef& image,
                                               MediaTime pts, MediaTime, const FrameOptions* options,
                                               void* refcon) {
  if (!image) return kErrParam;
  // A picture of odd size is encoded without its last column or row.
  if ((image->GetWidth() & ~1) != params_.width || (image->GetHeight() & ~1) != params_.height) {
    return kErrParam;
  }
  if (image->GetPixelFormat() != video_buffers::PixelFormat::kNV12 &&
      image->GetPixelFormat() != video_buffers::PixelFormat::kBGRA) {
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

// Must not run on the encoder thread, and so not from a callback made there, since the thread
// cannot join itself. Backends have to call it from their own destructor because Close is pure
// virtual here and no longer reaches them once the base destructor runs.
void QueuedCompressionSession::Invalidate() {
  bool was_prepared = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    stopping_ = true;
    was_prepared = prepared_;
    queue_.clear();  // pending pictures are dropped without callbacks
  }
  wake_.notify_all();
  // The thread is joined before Close so that the encoder is not closed in the middle of a
  // picture.
  if (worker_.joinable()) worker_.join();
  if (was_prepared) Close();
}

void QueuedCompressionSession::Run() {
  for (;;) {
    Job job;
    std::optional<Settings> new_rates;
    // Reference values are collected under the lock and answered after it is released, so a
    // callback can call back into the session without a deadlock.
    std::vector<void*> skipped;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // When pictures pile up faster than they are encoded, only the newest
      // is encoded; the skipped ones were never seen by the encoder, and a
      // key-frame request of theirs carries over.
      bool force_key = false;
      while (queue_.size() > 1) {
        force_key = force_key || queue_.front().force_key;
        skipped.push_back(queue_.front().refcon);
        queue_.pop_front();
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      job.force_key = job.force_key || force_key;
      // Several changes between two pictures reach the encoder as one. Rates set before a picture
      // is submitted are in force by the time it is encoded, because both are read under the same
      // lock.
      if (rates_dirty_) {
        new_rates = settings_;
        rates_dirty_ = false;
      }
    }
    for (void* refcon : skipped) Answer(refcon, kNoErr, kInfoFrameDropped);
    if (new_rates) {
      const RateChange change = ApplyRates(*new_rates);
      if (change == RateChange::kRefused) {
        // The encoder goes on at its old rates, which the caller did not ask
        // for: the picture fails, and the caller rebuilds the session.
        spdlog::warn("{} refused {} bit/s at {} frames a second", ImplementationName(),
                     new_rates->BitRate(), new_rates->FrameRate());
        Answer(job.refcon, kErrEncoderMalfunction, 0);
        continue;
      }
      // Here Open runs on the encoder thread, unlike during preparation. ResetPts forgets the last
      // time given out but keeps the time of the first picture, so times go on counting from the
      // start of the session.
      if (change == RateChange::kReopen) {
        Close();
        if (!Open(*new_rates)) {
          Answer(job.refcon, kErrEncoderMalfunction, 0);
          continue;
        }
        ResetPts();
      }
    }
    EncodeJob(job);
  }
}

// Input times 5000, 5000 and 21000 come out as 0, 1 and 16000: a repeated or earlier time is moved
// to one past the last.
int64_t QueuedCompressionSession::NextPts(int64_t pts_us) {
  if (first_pts_us_ < 0) first_pts_us_ = pts_us;
  int64_t pts = pts_us - first_pts_us_;
  if (pts <= last_pts_) pts = last_pts_ + 1;
  last_pts_ = pts;
  return pts;
}

// Builds a new format from the first unit of each required kind, listed in the order the Create
// functions expect. If a kind is missing or the sets are refused, it returns false and the current
// format stays. Samples already delivered keep the description they were given.
bool QueuedCompressionSession::UpdateFormatFromUnits(const std::vector<NalSpan>& units) {
  const std::vector<int> kinds = hevc() ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
  std::vector<const uint8_t*> sets(kinds.size(), nullptr);
  std::vector<size_t> sizes(kinds.size(), 0);
  for (const auto& u : units) {
    const int type = hevc() ? HevcNalType(u) : H264NalType(u);
    for (size_t k = 0; k < kinds.size(); ++k) {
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
      hevc() ? FormatDescription::CreateFromHEVCParameterSets(sets, sizes, 4, &desc)
             : FormatDescription::CreateFromH264ParameterSets(sets, sizes, 4, &desc);
  if (status != kNoErr) return false;
  format_ = std::move(desc);
  return true;
}

// The caller's bytes are needed only during the call, since the sample gets its own
// length-prefixed data.
void QueuedCompressionSession::Deliver(const uint8_t* data, size_t size, bool key_frame,
                                       void* refcon, int qp) {
  std::vector<NalSpan> params, picture;
  for (const auto& u : SplitAnnexB(data, size)) {
    const int t = hevc() ? HevcNalType(u) : H264NalType(u);
    const bool is_param = hevc() ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
    const bool is_aud = hevc() ? t == 35 : t == 9;
    if (is_param) {
      params.push_back(u);
    } else if (!is_aud) {
      picture.push_back(u);
    }
  }
  // This comes before the sample is built so that a picture arriving with new parameter sets
  // carries the new format. An incomplete group leaves the earlier one in use.
  if (!params.empty()) UpdateFormatFromUnits(params);
  // An access unit without picture data still has to answer its reference value, so it is reported
  // as dropped.
  if (picture.empty() || !format_) {
    Answer(refcon, kNoErr, kInfoFrameDropped);
    return;
  }
  auto block = BlockBuffer::CreateWithData(ToLengthPrefixed(picture));
  std::shared_ptr<SampleBuffer> sample;
  if (SampleBuffer::CreateReady(block, format_, 1, &sample) != kNoErr) {
    Answer(refcon, kErrEncoderMalfunction, 0);
    return;
  }
  sample->SetKeyFrame(key_frame);
  sample->SetQp(qp);
  callback_(refcon, kNoErr, 0, std::move(sample));
}

}  // namespace video_codec::internal
