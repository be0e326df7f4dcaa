// The host's WebRTC encoder: ignores the placeholder frames it is given,
// pulls the newest screen image from the capture and encodes it with the
// hardware encoder, which it creates at the first frame it encodes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "api/video_codecs/video_encoder.h"
#include "rtc_base/rate_statistics.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_interface.h"
#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"

namespace remoting {

// Makes a hardware encoder (tests give a scripted one).
using HardwareEncoderMaker = std::function<std::unique_ptr<VideoEncoderInterface>()>;
HardwareEncoderMaker DefaultHardwareEncoderMaker();

class VideoCaptureEncoder : public webrtc::VideoEncoder {
 public:
  VideoCaptureEncoder(VideoCodecType codec_type, std::weak_ptr<VideoCaptureInterface> capture,
                      HardwareEncoderMaker make_encoder = DefaultHardwareEncoderMaker());
  ~VideoCaptureEncoder() override;

  // The rate rules: a multiple of 50 kbps rounded down; a frame rate of at
  // least 5 rounded up to a multiple of 5.
  static uint32_t BitrateKbps(uint64_t bps);
  static uint32_t EncoderFrameRate(double fps);

  int InitEncode(const webrtc::VideoCodec* codec_settings,
                 const webrtc::VideoEncoder::Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const LossNotification& loss_notification) override;
  EncoderInfo GetEncoderInfo() const override;

 private:
  int32_t EncodeImage(const webrtc::VideoFrame& frame, video_buffers::PixelBuffer* image,
                      bool key_frame);

  const VideoCodecType codec_type_;
  const std::weak_ptr<VideoCaptureInterface> capture_;
  const HardwareEncoderMaker make_encoder_;
  std::unique_ptr<VideoEncoderInterface> encoder_;
  std::mutex callback_lock_;
  webrtc::EncodedImageCallback* callback_ = nullptr;  // callback lock
  uint32_t last_bitrate_kbps_ = 0;
  uint32_t last_frame_rate_ = 0;
  uint16_t frame_number_ = 0;  // callback lock
  int64_t last_rtt_ms_ = 0;
  float last_packet_loss_rate_ = 0;
  bool key_frame_pending_ = false;
  struct PictureTimes {
    uint32_t rtp_timestamp = 0;
    int64_t capture_ms = 0;  // also the encode start
  };
  // The times of the last picture that the encoder answered with no output.
  std::optional<PictureTimes> no_output_times_;
  webrtc::RateStatistics frame_rate_meter_{960, 1000};
};

}  // namespace remoting
