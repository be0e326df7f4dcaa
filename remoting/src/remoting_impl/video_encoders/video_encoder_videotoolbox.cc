#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/video_buffers/pixel_buffer.h"

namespace vt = video_codec;

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// Rewrites 4-byte big-endian length prefixes as start codes, in place. False
// when a length runs past the end or bytes are left over that cannot hold a
// unit: such output is not handed on.
bool LengthPrefixedToAnnexB(uint8_t* data, size_t size) {
  size_t offset = 0;
  while (size - offset >= 4) {
    const size_t length = (size_t{data[offset]} << 24) | (size_t{data[offset + 1]} << 16) |
                          (size_t{data[offset + 2]} << 8) | size_t{data[offset + 3]};
    if (length > size - offset - 4) return false;
    std::copy(kStartCode, kStartCode + 4, data + offset);
    offset += 4 + length;
  }
  return offset == size;
}

}  // namespace

VideoEncoderVideoToolbox::VideoEncoderVideoToolbox(std::chrono::milliseconds output_wait)
    : output_wait_(output_wait), slot_(std::make_shared<OutputSlot>()) {}

VideoEncoderVideoToolbox::~VideoEncoderVideoToolbox() {
  DestroySession();
  slot_->answered_cv.notify_all();
}

bool VideoEncoderVideoToolbox::Init(const VideoCodecType& type) {
  if (type != VideoCodecType::kH264 && type != VideoCodecType::kH265) {
    spdlog::info("Unsupported codec: {}", type);
    return false;
  }
  codec_type_ = type;
  return true;
}

std::string VideoEncoderVideoToolbox::GetImplementationName() {
  if (session_) return session_->ImplementationName();
  return vt::EncoderImplementationName(codec_type_ == VideoCodecType::kH265 ? vt::CodecType::kHEVC
                                                                            : vt::CodecType::kH264);
}

bool VideoEncoderVideoToolbox::IsHardwareAccelerated() {
  if (session_) return session_->IsHardwareAccelerated();
  if (codec_type_ != VideoCodecType::kH264 && codec_type_ != VideoCodecType::kH265) return false;
  return vt::HasHardwareEncoder(codec_type_ == VideoCodecType::kH265 ? vt::CodecType::kHEVC
                                                                     : vt::CodecType::kH264);
}

void VideoEncoderVideoToolbox::DestroySession() {
  if (session_) {
    // No output callback runs once this returns.
    session_->Invalidate();
    session_.reset();
  }
}

bool VideoEncoderVideoToolbox::CreateSession(int32_t width, int32_t height) {
  if (codec_type_ != VideoCodecType::kH264 && codec_type_ != VideoCodecType::kH265) {
    spdlog::info("Unsupported codec: {}", codec_type_);
    return false;
  }
  DestroySession();
  width_ = height_ = 0;
  // The old session's answers are gone with it; the new one starts afresh.
  {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->Reset();
  }
  outstanding_ = false;

  vt::CompressionSessionParams params;
  params.width = width;
  params.height = height;
  params.codec = codec_type_ == VideoCodecType::kH265 ? vt::CodecType::kHEVC : vt::CodecType::kH264;
  params.encoder_specification.require_hardware_accelerated_encoder = true;
  params.encoder_specification.enable_low_latency_rate_control = true;

  std::weak_ptr<OutputSlot> weak_slot = slot_;
  auto callback = [weak_slot](void* refcon, vt::OSStatus status, uint32_t flags,
                              std::shared_ptr<vt::SampleBuffer> sample) {
    if (status != vt::kNoErr) {
      spdlog::error("VT callback error: {}", status);
      sample.reset();
    } else if (!sample) {
      if (!(flags & vt::kInfoFrameSkipped)) spdlog::error("Null sampleBuffer");
    } else if (!sample->IsDataReady()) {
      spdlog::debug("Sample buffer not ready");
      sample.reset();
    }
    auto slot = weak_slot.lock();
    if (!slot) return;
    const uint64_t number = reinterpret_cast<uintptr_t>(refcon);
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (number != slot->waiting_for) return;  // given up, or of a destroyed session
    slot->answered = true;
    slot->sample = std::move(sample);
    slot->status = status;
    slot->skipped = status == vt::kNoErr && !slot->sample && (flags & vt::kInfoFrameSkipped);
    slot->answered_cv.notify_all();
  };

  vt::OSStatus status = vt::CompressionSessionCreate(params, std::move(callback), &session_);
  if (status != vt::kNoErr || !session_) {
    spdlog::error("Failed to create encode session: {}", status);
    session_.reset();
    return false;
  }

  using P = vt::CompressionProperty;
  auto set = [&](P key, const vt::PropertyValue& value, const char* failure) {
    const vt::OSStatus s = session_->SetProperty(key, value);
    if (s != vt::kNoErr) spdlog::error(fmt::runtime(failure), s);
  };
  set(P::kRealTime, true, "Failed to set low latency encode params: {}");
  set(P::kPrioritizeEncodingSpeedOverQuality, true, "Failed to set prioritezed latency params: {}");
  set(P::kMaxFrameDelayCount, int32_t{0}, "Failed to set prioritezed latency params: {}");
  set(P::kProfileLevel,
      codec_type_ == VideoCodecType::kH265 ? vt::ProfileLevel::kHEVCMainAutoLevel
                                           : vt::ProfileLevel::kH264BaselineAutoLevel,
      "Failed to set profile level: {}");
  set(P::kAllowFrameReordering, false, "Failed to set reordering {}");
  set(P::kColorPrimaries, vt::ColorStandard::kITU_R_709_2, "Failed to set color primaries {}");
  set(P::kYCbCrMatrix, vt::ColorStandard::kITU_R_709_2, "Failed to set ycbcr matrix {}");
  set(P::kTransferFunction, vt::ColorStandard::kITU_R_709_2, "Failed to set transfer function {}");
  set(P::kMaxKeyFrameInterval, int32_t{10000}, "Failed to set max keyframe interval {}");
  set(P::kMaxKeyFrameIntervalDuration, int32_t{600}, "Failed to set max keyframe duration {}");
  // A rebuilt session starts from the rates last asked for, not from the
  // encoder's defaults.
  ApplyRates();

  status = session_->PrepareToEncodeFrames();
  if (status != vt::kNoErr) {
    spdlog::error("Failed to prepare encode session: {}", status);
    DestroySession();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void VideoEncoderVideoToolbox::ApplyRates() {
  if (!session_ || !rates_) return;
  // Both values go to the session as 32-bit signed numbers; larger requests
  // are narrowed to the largest such number, never wrapped.
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  const int64_t bps = int64_t{rates_->kbps} * 1000;
  const int32_t average = static_cast<int32_t>(std::min<int64_t>(bps, kMax32));
  // The limit is the average rate in bytes per second, so that it bounds the
  // stream instead of sitting far above it.
  const vt::DataRateLimit limit{bps / 8, 1};
  session_->SetProperty(vt::CompressionProperty::kAverageBitRate, average);
  session_->SetProperty(vt::CompressionProperty::kDataRateLimits, limit);
  session_->SetProperty(vt::CompressionProperty::kExpectedFrameRate,
                        static_cast<int32_t>(std::min<int64_t>(rates_->fps, kMax32)));
}

void VideoEncoderVideoToolbox::SetRates(uint32_t kbps, uint32_t fps) {
  if (kbps == 0) {
    // WebRTC asks for 0 while the stream is paused; the encoder keeps its
    // last rate instead of being starved.
    return;
  }
  rates_ = Rates{kbps, fps};
  ApplyRates();
}

void VideoEncoderVideoToolbox::ReleaseFrame() { output_.reset(); }

std::optional<VideoEncoderVideoToolbox::Answer> VideoEncoderVideoToolbox::TakeAnswer() {
  std::unique_lock<std::mutex> lock(slot_->mutex);
  if (!slot_->answered_cv.wait_for(lock, output_wait_, [&] { return slot_->answered; })) {
    return std::nullopt;
  }
  output_ = std::move(slot_->sample);
  const Answer answer{slot_->status, slot_->skipped};
  slot_->Reset();
  return answer;
}

uint8_t VideoEncoderVideoToolbox::Fail(vt::OSStatus status) {
  spdlog::error("EncodeFrame failed: {}", status);
  output_.reset();
  // A session that failed a picture (an encoder that could not be reopened)
  // would fail every later one: the next Encode builds a new one.
  DestroySession();
  width_ = height_ = 0;
  outstanding_ = false;
  key_frame_pending_ = true;
  return kFailed;
}

uint8_t VideoEncoderVideoToolbox::Encode(void* image, bool key_frame, uint8_t** data, size_t* size,
                                         uint32_t* qp) {
  ReleaseFrame();
  *data = nullptr;
  *size = 0;
  *qp = 0;

  auto* picture = static_cast<video_buffers::PixelBuffer*>(image);
  if (!picture) {
    spdlog::error("EncodeFrame failed: {}", vt::kErrParam);
    return kFailed;
  }

  last_output_late_ = false;
  if (outstanding_) {
    // The encoder has used the late picture as the reference of whatever
    // comes next: hand it out now, in place of this one.
    if (const std::optional<Answer> answer = TakeAnswer()) {
      outstanding_ = false;
      if (answer->status != vt::kNoErr) return Fail(answer->status);
      if (output_) {
        if (key_frame && !output_->IsKeyFrame()) key_frame_pending_ = true;
        if (output_->IsKeyFrame()) key_frame_pending_ = false;
        last_output_late_ = true;
        return HandOut(outstanding_forced_key_, data, size, qp);
      }
      if (!answer->skipped) key_frame_pending_ = true;
    } else {
      // Twice the wait without an answer: give it up; what it would have
      // referenced is replaced by a key frame.
      spdlog::debug("Late frame given up");
      {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->Reset();
      }
      outstanding_ = false;
      key_frame_pending_ = true;
    }
  }

  // Encoders take even sizes only; an odd last column or row is left out.
  const int32_t width = picture->GetWidth() & ~1;
  const int32_t height = picture->GetHeight() & ~1;
  if (!session_ || width != width_ || height != height_) {
    if (!CreateSession(width, height)) {
      spdlog::error("Init encode session failed");
      return kFailed;
    }
  }

  const bool force_key = key_frame || key_frame_pending_;
  vt::FrameOptions options;
  options.force_key_frame = true;
  const uint64_t number = ++submissions_;
  {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->Reset();
    slot_->waiting_for = number;
  }
  const vt::OSStatus status = session_->EncodeFrame(
      video_buffers::PixelBufferRef::Retain(picture), vt::HostClockNow(), vt::MediaTime::Invalid(),
      force_key ? &options : nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
  if (status != vt::kNoErr) {
    spdlog::error("EncodeFrame failed: {}", status);
    return kFailed;
  }

  const std::optional<Answer> answer = TakeAnswer();
  if (!answer) {
    // Still being encoded: the next Encode hands it out.
    outstanding_ = true;
    outstanding_forced_key_ = force_key;
    spdlog::debug("Frame dropped");
    return kNoOutput;
  }
  if (answer->status != vt::kNoErr) return Fail(answer->status);
  if (!output_) {
    // Consumed without output: nothing may refer to it. Left out by the
    // encoder's rate control before it was encoded: nothing refers to it,
    // only a key frame asked for is still owed.
    if (!answer->skipped || force_key) key_frame_pending_ = true;
    spdlog::debug("Frame dropped");
    return kNoOutput;
  }
  key_frame_pending_ = false;
  return HandOut(force_key, data, size, qp);
}

uint8_t VideoEncoderVideoToolbox::HandOut(bool key_frame, uint8_t** data, size_t* size,
                                          uint32_t* qp) {
  *qp = output_->GetQp() >= 0 ? static_cast<uint32_t>(output_->GetQp()) : kUnknownQp;
  size_t length = 0;
  uint8_t* bytes = nullptr;
  const auto& block = output_->GetDataBuffer();
  const vt::OSStatus data_status =
      block ? block->GetDataPointer(&length, &bytes) : vt::kErrNoBlock;
  if (data_status != vt::kNoErr) {
    spdlog::error("Get data pointer failed: {}", data_status);
    ReleaseFrame();
    key_frame_pending_ = true;
    return kFailed;
  }
  if (!LengthPrefixedToAnnexB(bytes, length)) {
    spdlog::error("Malformed encoder output");
    ReleaseFrame();
    key_frame_pending_ = true;
    return kFailed;
  }

  // A key frame the encoder made on its own (a rebuilt session starts with
  // one, possibly with new parameter sets) needs them in front as well: the
  // receiver takes an H.265 IDR without them for a delta frame and decodes
  // it against the old sets.
  if (!key_frame && !output_->IsKeyFrame()) {
    *data = bytes;
    *size = length;
    return kEncoded;
  }

  key_frame_buffer_.clear();
  const auto& format = output_->GetFormatDescription();
  const bool hevc = codec_type_ == VideoCodecType::kH265;
  auto get = [&](size_t index, const uint8_t** set, size_t* set_size, size_t* count) {
    if (!format) return vt::kErrParameterSetNotAvailable;
    return hevc ? format->GetHEVCParameterSetAtIndex(index, set, set_size, count, nullptr)
                : format->GetH264ParameterSetAtIndex(index, set, set_size, count, nullptr);
  };
  size_t count = 0;
  const vt::OSStatus count_status = get(0, nullptr, nullptr, &count);
  if (count_status != vt::kNoErr) {
    spdlog::error("Get parameter set count failed: {}", count_status);
    count = 0;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* set = nullptr;
    size_t set_size = 0;
    if (get(i, &set, &set_size, nullptr) != vt::kNoErr) continue;
    if (spdlog::should_log(spdlog::level::debug)) {
      spdlog::debug("Param set {} Bytes: {}", i, Hex(set, set_size));
    }
    key_frame_buffer_.insert(key_frame_buffer_.end(), kStartCode, kStartCode + 4);
    key_frame_buffer_.insert(key_frame_buffer_.end(), set, set + set_size);
  }
  key_frame_buffer_.insert(key_frame_buffer_.end(), bytes, bytes + length);
  *data = key_frame_buffer_.data();
  *size = key_frame_buffer_.size();
  return kEncoded;
}
