#include "remoting/src/remoting_impl/video_encoders/video_capture_encoder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "api/video/encoded_image.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "platform/video_codec/annexb.h"
#include "remoting/src/remoting_impl/tracing/tracing.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"
#include "system_wrappers/include/clock.h"

namespace remoting {
namespace {

// The short measure of the picture rate: the longer of the last two
// intervals between pictures. Once it says the rate rose by a quarter or
// more over the 960 ms measure, it prices the pictures until the long
// measure has caught up (or for 960 ms). One short interval alone is the
// capture's jitter, not a new rate.
constexpr size_t kRecentPictures = 3;
constexpr double kRisingMargin = 1.25;
constexpr int64_t kRisingHoldMs = 960;
// The screen is read at most once per display refresh: a faster measure is
// pictures handed out again, or quick calls after pictures left out.
constexpr double kMaxPictureRate = 60.0;

// The size steps below the minimum: width and height times these.
constexpr double kSizeSteps[] = {1.0, 0.75, 0.5, 0.375, 0.25};
constexpr int kSizeStepCount = static_cast<int>(sizeof(kSizeSteps) / sizeof(kSizeSteps[0]));
// A larger size is taken while the rate is below the minimum only when it
// gives this much more than the bits a pixel needs, so that small moves of
// the picture rate do not swing the size.
constexpr double kLargerMargin = 1.5;

// Whether an access unit holds a picture every decoder can start from.
bool IsKeyFrame(VideoCodecType type, const uint8_t* data, size_t size) {
  for (const video_codec::NalSpan& nal : video_codec::SplitAnnexB(data, size)) {
    if (type == VideoCodecType::kH264) {
      if (video_codec::H264NalType(nal) == 5) return true;
    } else {
      const int t = video_codec::HevcNalType(nal);
      if (t >= 16 && t <= 21) return true;
    }
  }
  return false;
}

}  // namespace

HardwareEncoderMaker DefaultHardwareEncoderMaker() {
  return [] { return std::make_unique<VideoEncoderVideoToolbox>(); };
}

LinkEstimateSource HostLinkEstimate() {
  return [] { return HostBandwidthEstimate::Latest(); };
}

VideoCaptureEncoder::VideoCaptureEncoder(VideoCodecType codec_type,
                                         std::weak_ptr<VideoCaptureInterface> capture,
                                         HardwareEncoderMaker make_encoder,
                                         LinkEstimateSource link_estimate, webrtc::Clock* clock)
    : codec_type_(codec_type),
      capture_(std::move(capture)),
      make_encoder_(std::move(make_encoder)),
      link_estimate_(std::move(link_estimate)),
      clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()) {}

VideoCaptureEncoder::~VideoCaptureEncoder() = default;

uint32_t VideoCaptureEncoder::BitrateKbps(uint64_t bps) {
  return static_cast<uint32_t>(bps / 50000 * 50);
}

uint32_t VideoCaptureEncoder::EncoderFrameRate(double fps) {
  uint32_t rate = fps > 0 ? static_cast<uint32_t>(std::min(fps, 1e6)) : 0;
  if (rate < 6) rate = 5;
  return (rate + 4) / 5 * 5;
}

uint32_t VideoCaptureEncoder::VideoShareOfLink(uint32_t estimate_bps) {
  if (estimate_bps <= kSoundReserveBps) return 0;
  return static_cast<uint32_t>((estimate_bps - kSoundReserveBps) * kVideoShareOfLink);
}

std::pair<int32_t, int32_t> VideoCaptureEncoder::StepSize(int32_t width, int32_t height, int step) {
  const double f = kSizeSteps[std::clamp(step, 0, kSizeStepCount - 1)];
  if (f >= 1.0) return {width, height};
  const auto even = [f](int32_t v) {
    return std::max<int32_t>(16, static_cast<int32_t>(v * f) & ~1);
  };
  return {even(width), even(height)};
}

// Real-time clock in ms, halves rounded up.
int64_t VideoCaptureEncoder::NowMs() const {
  const int64_t us = clock_->TimeInMicroseconds();
  return (us + 500) / 1000;
}

void VideoCaptureEncoder::NotePicture(int64_t now_ms) {
  frame_rate_meter_.Update(1, now_ms);
  recent_pictures_ms_.push_back(now_ms);
  if (recent_pictures_ms_.size() > kRecentPictures) recent_pictures_ms_.pop_front();
  if (recent_pictures_ms_.size() < kRecentPictures) return;
  int64_t longest = 0;
  for (size_t i = 1; i < recent_pictures_ms_.size(); ++i) {
    longest = std::max(longest, recent_pictures_ms_[i] - recent_pictures_ms_[i - 1]);
  }
  if (longest <= 0) return;
  const double recent = 1000.0 / static_cast<double>(longest);
  const auto measured = frame_rate_meter_.Rate(now_ms);
  if (!measured || recent > static_cast<double>(*measured) * kRisingMargin) {
    rising_fps_ = std::max(rising_fps_, recent);
    rising_until_ms_ = now_ms + kRisingHoldMs;
  }
}

double VideoCaptureEncoder::PictureRate(int64_t now_ms) {
  const auto measured = frame_rate_meter_.Rate(now_ms);
  const double fps = measured ? static_cast<double>(*measured) : 0;
  if (rising_fps_ > 0 && (now_ms >= rising_until_ms_ || fps >= rising_fps_ * 0.9)) rising_fps_ = 0;
  const double rate = std::min(std::max(fps, rising_fps_), kMaxPictureRate);
  return rate > 0 ? rate : 60.0;
}

std::optional<uint32_t> VideoCaptureEncoder::VideoRate() const {
  if (!target_bps_ || *target_bps_ == 0) return std::nullopt;  // none yet, or paused
  uint32_t rate = *target_bps_;
  if (link_estimate_) {
    if (const std::optional<uint32_t> estimate = link_estimate_()) {
      // Below the minimum WebRTC allots the video the minimum, and the
      // target is what of it the pictures may use: the rest goes to error
      // protection, retransmissions and packet headers, which grow with the
      // loss. Of the link's share the pictures get as much.
      const double media_share =
          std::min(1.0, static_cast<double>(*target_bps_) / static_cast<double>(kMinBitrateBps));
      rate = std::min<uint32_t>(
          rate, static_cast<uint32_t>(VideoShareOfLink(*estimate) * media_share));
    }
  }
  return rate;
}

void VideoCaptureEncoder::ApplyRates(int64_t now_ms) {
  if (!encoder_) return;
  const std::optional<uint32_t> video = VideoRate();
  const bool pacing = video && *video < kMinBitrateBps;
  if (pacing && !pacing_) {
    spdlog::info("Video rate {} kbps is below the minimum: fewer pictures go", *video / 1000);
    paid_bits_ = 0;
    paid_at_ms_ = now_ms;
    pacing_since_ms_ = now_ms;
  } else if (!pacing && pacing_) {
    spdlog::info("Video rate back at the minimum or above: every picture goes");
    pacing_since_ms_ = now_ms;
  }
  pacing_ = pacing;
  const uint32_t kbps = BitrateKbps(pacing ? kMinBitrateBps : target_bps_.value_or(0));
  const uint32_t rate = EncoderFrameRate(PictureRate(now_ms));
  if (kbps == last_bitrate_kbps_ && rate == last_frame_rate_) return;
  spdlog::info("Bitrate: {}kbps@{}", kbps, rate);
  encoder_->SetRates(kbps, rate);
  last_bitrate_kbps_ = kbps;
  last_frame_rate_ = rate;
}

bool VideoCaptureEncoder::PaysForPicture(int64_t now_ms) {
  if (!pacing_) return true;
  const std::optional<uint32_t> video = VideoRate();
  const double elapsed_s = static_cast<double>(std::max<int64_t>(0, now_ms - paid_at_ms_)) / 1000.0;
  paid_at_ms_ = now_ms;
  paid_bits_ += static_cast<double>(video.value_or(0)) * elapsed_s;
  // No more than one picture's share is saved up, so that a pause buys no
  // burst.
  const double one_picture = static_cast<double>(kMinBitrateBps) /
                             static_cast<double>(std::max<uint32_t>(last_frame_rate_, 1));
  paid_bits_ = std::min(paid_bits_, one_picture);
  return paid_bits_ >= 0;
}

int VideoCaptureEncoder::SizeStep(int64_t now_ms, int32_t width, int32_t height) {
  const int64_t held_ms = now_ms - pacing_since_ms_;
  if (!pacing_) {
    if (held_ms >= kLargerAfterMs) size_step_ = 0;
    return size_step_;
  }
  // The bits a pixel gets at each step from the minimum's share per picture.
  const double per_picture = static_cast<double>(kMinBitrateBps) /
                             static_cast<double>(std::max<uint32_t>(last_frame_rate_, 1));
  const auto bits_per_pixel = [&](int step) {
    const auto [w, h] = StepSize(width, height, step);
    return per_picture / (static_cast<double>(w) * static_cast<double>(h));
  };
  int wanted = 0;
  while (wanted + 1 < kSizeStepCount && bits_per_pixel(wanted) < kPacedBitsPerPixel) ++wanted;
  if (wanted > size_step_) {
    if (held_ms >= kSmallerAfterMs) size_step_ = wanted;
  } else if (wanted < size_step_) {
    while (size_step_ > wanted && bits_per_pixel(size_step_ - 1) >= kPacedBitsPerPixel * kLargerMargin) {
      --size_step_;
    }
  }
  return size_step_;
}

int VideoCaptureEncoder::InitEncode(const webrtc::VideoCodec*, const Settings&) {
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VideoCaptureEncoder::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VideoCaptureEncoder::Release() {
  std::lock_guard<std::mutex> lock(callback_lock_);
  callback_ = nullptr;
  if (auto capture = capture_.lock()) capture->Release();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VideoCaptureEncoder::Encode(const webrtc::VideoFrame& frame,
                                    const std::vector<webrtc::VideoFrameType>* frame_types) {
  bool key_frame = key_frame_pending_;
  if (frame_types) {
    for (webrtc::VideoFrameType type : *frame_types) {
      if (type == webrtc::VideoFrameType::kVideoFrameKey) {
        spdlog::info("Requested frame type keyframe");
        key_frame = true;
        break;
      }
    }
  }
  auto capture = capture_.lock();
  if (!capture) {
    spdlog::error("No capture specified, closing encoder");
    key_frame_pending_ = true;
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }

  video_buffers::PixelBuffer* image = nullptr;
  uint8_t status;
  {
    auto span = Tracing::GetInstance().StartTrace("Capture", frame_number_);
    status = capture->Capture(&image);
    if (!image) status = capture->Capture(&image);
  }
  if (status == VideoCaptureInterface::kCaptureDenied) {
    spdlog::error("Video capture unauthorized, exiting");
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  if (status == VideoCaptureInterface::kCaptureNoDisplay) {
    spdlog::error("Capture failed, closing encoder");
    key_frame_pending_ = true;
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  if (status != VideoCaptureInterface::kCaptureOk || !image) {
    // Keep a requested key frame for the next image.
    if (key_frame) key_frame_pending_ = true;
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  const int64_t now_ms = NowMs();
  NotePicture(now_ms);
  if (target_bps_) ApplyRates(now_ms);
  if (!PaysForPicture(now_ms)) {
    // Left out before the encoder saw it: nothing refers to it. A key frame
    // asked for goes with the next picture that is sent.
    if (key_frame) key_frame_pending_ = true;
    spdlog::debug("Picture left out: the link has not paid for it yet");
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  // Below the minimum a smaller picture may go instead (see the header).
  const int step = SizeStep(now_ms, image->GetWidth(), image->GetHeight());
  const auto [w, h] = StepSize(image->GetWidth(), image->GetHeight(), step);
  if (step != logged_size_step_) {
    spdlog::info("Pictures go at {}x{} of {}x{}", w, h, image->GetWidth(), image->GetHeight());
    logged_size_step_ = step;
  }
  video_buffers::PixelBufferRef scaled;
  if (step > 0) {
    scaled = downscaler_.Scale(*image, w, h);
    // A picture that cannot be scaled goes as it is.
    if (scaled) image = scaled.get();
  }
  auto span = Tracing::GetInstance().StartTrace("Encode", frame_number_);
  return EncodeImage(frame, image, key_frame);
}

int32_t VideoCaptureEncoder::EncodeImage(const webrtc::VideoFrame& frame,
                                         video_buffers::PixelBuffer* image, bool key_frame) {
  if (key_frame) spdlog::debug("Encoding keyframe");
  const int64_t start_ms = NowMs();

  if (!encoder_) {
    encoder_ = make_encoder_ ? make_encoder_() : nullptr;
    if (!encoder_ || !encoder_->Init(codec_type_)) {
      spdlog::error("Video encoder init failed");
      encoder_.reset();
      key_frame_pending_ = true;
      return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
    }
    key_frame = true;
    // A new encoder starts from the rates already known, not its defaults.
    last_bitrate_kbps_ = 0;
    last_frame_rate_ = 0;
    if (target_bps_) ApplyRates(start_ms);
  }

  uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t qp = 0;
  const uint8_t result = encoder_->Encode(image, key_frame, &data, &size, &qp);
  if (result == VideoEncoderInterface::kNoOutput) {
    if (key_frame) key_frame_pending_ = true;
    // Its output may still come, with the next Encode: it keeps these times.
    no_output_times_ = PictureTimes{frame.timestamp(), start_ms};
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  if (result != VideoEncoderInterface::kEncoded) {
    spdlog::error("Encoding failed");
    key_frame_pending_ = true;
    return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }
  key_frame_pending_ = false;
  // A late output is the earlier picture's, stamped with its times; the
  // picture just captured was not encoded.
  PictureTimes times{frame.timestamp(), start_ms};
  if (encoder_->LastOutputWasLate() && no_output_times_) times = *no_output_times_;
  no_output_times_.reset();
  auto buffer = webrtc::EncodedImageBuffer::Create(data, size);
  // The frame type follows what the encoder produced, not what was asked.
  const bool produced_key = IsKeyFrame(codec_type_, data, size);
  encoder_->ReleaseFrame();
  const int64_t finish_ms = NowMs();
  if (pacing_) paid_bits_ -= static_cast<double>(buffer->size()) * 8;

  webrtc::EncodedImage encoded;
  encoded.SetEncodedData(buffer);
  encoded.set_size(buffer->size());
  encoded._encodedWidth = 0;
  encoded._encodedHeight = 0;
  encoded.capture_time_ms_ = times.capture_ms;
  encoded._frameType =
      produced_key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  encoded.rotation_ = webrtc::kVideoRotation_0;
  encoded.content_type_ = webrtc::VideoContentType::SCREENSHARE;
  encoded.qp_ = qp == VideoEncoderInterface::kUnknownQp ? -1 : static_cast<int>(qp);
  encoded.SetEncodeTime(times.capture_ms, finish_ms);
  encoded.SetTimestamp(times.rtp_timestamp);
  encoded.SetSpatialIndex(0);
  encoded.playout_delay_ = webrtc::VideoPlayoutDelay(0, 0);

  webrtc::CodecSpecificInfo info;
  switch (codec_type_) {
    case VideoCodecType::kH265:
    case VideoCodecType::kH265_444:
      info.codecType = webrtc::kVideoCodecH265;
      info.codecSpecific.H265.packetization_mode = webrtc::H265PacketizationMode::NonInterleaved;
      info.codecSpecific.H265.idr_frame = produced_key;
      break;
    case VideoCodecType::kH264:
      info.codecType = webrtc::kVideoCodecH264;
      info.codecSpecific.H264.packetization_mode = webrtc::H264PacketizationMode::NonInterleaved;
      info.codecSpecific.H264.idr_frame = produced_key;
      break;
    case VideoCodecType::kAV1:
      info.codecType = webrtc::kVideoCodecAV1;
      break;
    default:
      spdlog::error("Unsupported codec type: {}", static_cast<int>(codec_type_));
      key_frame_pending_ = true;
      return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
  }

  std::lock_guard<std::mutex> lock(callback_lock_);
  encoded.SetVideoFrameTrackingId(frame_number_);
  ++frame_number_;
  if (!callback_) {
    spdlog::error("Encode callback null");
    return WEBRTC_VIDEO_CODEC_OK;
  }
  const auto delivered = callback_->OnEncodedImage(encoded, &info);
  if (delivered.error == webrtc::EncodedImageCallback::Result::ERROR_SEND_FAILED) {
    // The send stream is closed: the session is ending, or the video is
    // stopped. Not an error, but the picture went nowhere, so the next one
    // that goes must not depend on it.
    spdlog::debug("Picture not sent: the send stream is closed");
    key_frame_pending_ = true;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  if (delivered.error != webrtc::EncodedImageCallback::Result::OK) {
    spdlog::error("OnEncodedImage error: {}", static_cast<int>(delivered.error));
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

void VideoCaptureEncoder::SetRates(const RateControlParameters& parameters) {
  const uint64_t bps = parameters.bitrate.get_sum_bps();
  target_bps_ = static_cast<uint32_t>(std::min<uint64_t>(bps, UINT32_MAX));
  ApplyRates(NowMs());
}

void VideoCaptureEncoder::OnPacketLossRateUpdate(float packet_loss_rate) {
  if (packet_loss_rate == last_packet_loss_rate_) return;
  spdlog::info("Packet loss rate update: {}", packet_loss_rate);
  last_packet_loss_rate_ = packet_loss_rate;
}

void VideoCaptureEncoder::OnRttUpdate(int64_t rtt_ms) {
  if (rtt_ms == last_rtt_ms_) return;
  spdlog::info("RTT update: {}ms", rtt_ms);
  last_rtt_ms_ = rtt_ms;
}

void VideoCaptureEncoder::OnLossNotification(const LossNotification& loss_notification) {
  spdlog::info("Loss notification: last decodable {}, last received {}",
               loss_notification.timestamp_of_last_decodable,
               loss_notification.timestamp_of_last_received);
}

webrtc::VideoEncoder::EncoderInfo VideoCaptureEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = true;
  info.has_trusted_rate_controller = true;
  // What the encoder really is: the flag steers WebRTC's CPU adaptation.
  info.is_hardware_accelerated = encoder_ && encoder_->IsHardwareAccelerated();
  info.is_qp_trusted = true;
  if (encoder_) info.implementation_name = encoder_->GetImplementationName();
  return info;
}

}  // namespace remoting
