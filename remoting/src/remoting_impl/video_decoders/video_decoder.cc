/*
 * Sits between WebRTC and the decoder it owns. Decode first brings that decoder in line with the
 * sink's current device, then times one decode, lends the picture to the sink and reports a
 * placeholder frame to the registered callback. A failed set-up or a null picture ends the call
 * with WEBRTC_VIDEO_CODEC_ERROR before the sink or the callback hears of it. The callback pointer
 * is guarded by callback_lock_ and may change; the other fields are fixed at construction.
 */
#include "remoting/src/remoting_impl/video_decoders/video_decoder.h"

#include <spdlog/spdlog.h>

#include "api/make_ref_counted.h"
#include "api/video/video_frame.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "remoting/src/remoting_impl/tracing/tracing.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_base.h"
#include "remoting/src/remoting_impl/webrtc/gpu_video_frame_buffer.h"

namespace remoting {

namespace {
constexpr int kPlaceholderSize = 16;
}  // namespace

VideoDecoder::VideoDecoder(VideoCodecType codec_type,
                           std::unique_ptr<VideoDecoderInterface> decoder,
                           VideoSinkInterface* sink, webrtc::Clock* clock)
    : codec_type_(codec_type), decoder_(std::move(decoder)), sink_(sink), clock_(clock) {}

VideoDecoder::~VideoDecoder() { spdlog::info("VideoDecoder destroyed"); }

bool VideoDecoder::Configure(const Settings& settings) {
  return decoder_->Init(codec_type_, sink_ ? sink_->GetDevice() : nullptr);
}

int32_t VideoDecoder::Decode(const webrtc::EncodedImage& input_image, bool missing_frames,
                             int64_t render_time_ms) {
  const webrtc::Timestamp start = clock_->CurrentTime();
  void* device = sink_ ? sink_->GetDevice() : nullptr;
  // Compared on each frame because the sink may switch devices between frames; equal pointers, two
  // nulls included, skip the set-up.
  if (decoder_->GetDevice() != device && !decoder_->Init(codec_type_, device)) {
    spdlog::error("Decoder init failed");
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  const uint16_t tracking_id = input_image.VideoFrameTrackingId().value_or(0);
  std::unique_ptr<VideoResourceInterface> picture;
  {
    auto span = Tracing::GetInstance().StartTrace("VideoDecode", tracking_id);
    picture = decoder_->Decode(input_image.data(), input_image.size(), input_image._encodedWidth,
                               input_image._encodedHeight);
  }
  if (!picture) {
    spdlog::error("Decode frame returned null");
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // frame_id belongs to VideoResourceBase, not to the interface, so a picture of another kind goes
  // on without an id.
  if (auto* base = dynamic_cast<VideoResourceBase*>(picture.get())) base->frame_id = tracking_id;

  // Rounded to the nearest millisecond, halves up.
  const int64_t elapsed_us = (clock_->CurrentTime() - start).us();
  // 1499 us gives 1999 / 1000 = 1 and 1500 us gives 2; a negative difference counts as 0.
  const int32_t decode_ms = static_cast<int32_t>((std::max<int64_t>(elapsed_us, 0) + 500) / 1000);
  // The sink only borrows the picture, which is destroyed when Decode returns.
  if (sink_) sink_->OnVideoFrame(picture.get(), static_cast<uint64_t>(decode_ms) + 1);

  webrtc::VideoFrame::Builder builder;
  // WebRTC only counts this frame (the picture went to the sink); it checks
  // that a decoded frame has a size, so the placeholder gets a small one.
  builder.set_video_frame_buffer(
      rtc::make_ref_counted<GpuVideoFrameBuffer>(kPlaceholderSize, kPlaceholderSize))
      .set_timestamp_rtp(input_image.Timestamp());
  if (input_image.VideoFrameTrackingId()) builder.set_id(*input_image.VideoFrameTrackingId());
  webrtc::VideoFrame frame = builder.build();
  {
    // Held during the call too, so a callback that is being replaced has finished before
    // RegisterDecodeCompleteCallback returns. The callback must not register from inside Decoded,
    // as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(callback_lock_);
    if (callback_) {
      // The encoder's "no QP" (-1) stays unknown rather than becoming 255.
      absl::optional<uint8_t> qp;
      if (input_image.qp_ >= 0) qp = static_cast<uint8_t>(input_image.qp_ & 0xFF);
      callback_->Decoded(frame, decode_ms, qp);
    }
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VideoDecoder::RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Keeps both the decoder and the callback, so Decode still works afterwards.
int32_t VideoDecoder::Release() {
  spdlog::info("VideoDecoder Release");
  return WEBRTC_VIDEO_CODEC_OK;
}

webrtc::VideoDecoder::DecoderInfo VideoDecoder::GetDecoderInfo() const {
  DecoderInfo info;
  info.implementation_name = decoder_->GetImplementationName();
  // What the decoder really is: the flag steers WebRTC's statistics.
  info.is_hardware_accelerated = decoder_->IsHardwareAccelerated();
  return info;
}

}  // namespace remoting
