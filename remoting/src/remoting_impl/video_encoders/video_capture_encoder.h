// The host's WebRTC encoder: ignores the placeholder frames it is given,
// pulls the newest screen image from the capture and encodes it with the
// hardware encoder, which it creates at the first frame it encodes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/video_codecs/video_encoder.h"
#include "rtc_base/rate_statistics.h"
#include "system_wrappers/include/clock.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_encoders/picture_downscaler.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_interface.h"
#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"

namespace remoting {

// Makes a hardware encoder (tests give a scripted one).
using HardwareEncoderMaker = std::function<std::unique_ptr<VideoEncoderInterface>()>;
HardwareEncoderMaker DefaultHardwareEncoderMaker();

// The host's own estimate (bandwidth_estimate.h).
LinkEstimateSource HostLinkEstimate();

// Rates: WebRTC gives the encoder at least the encodings' minimum
// (kMinBitrateBps), and that stays what a picture is given. When the link's
// estimate leaves the video less than that, fewer pictures go: each picture
// still gets the minimum's share per picture, and a picture is left out,
// before the encoder sees it, until the video's share of the link has paid
// for what the pictures sent so far cost. The delay then stays bounded
// instead of growing with a queue on the link.
//
// Then the size: while the video's rate is below the minimum, a picture is
// scaled down before the encoder (in steps of the width and height: 3/4,
// 1/2, 3/8, 1/4) until the minimum's share per picture gives each pixel at
// least kPacedBitsPerPixel; at fewer bits a full-motion picture comes out
// nearly unchanged from the last. Each new size starts a new stream with a
// key frame, so the size comes down only once the rate has stayed below the
// minimum for kSmallerAfterMs, and back up once it has stayed at the
// minimum or above for kLargerAfterMs. The viewer scales what it receives
// to its view as always.
//
// The frame rate the encoder is told is the rate at which pictures come
// from the capture (not the rate of outputs, which pacing lowers), measured
// over 960 ms and, while it rises, over the last few pictures: the first
// pictures after a still spell are priced at the rate they come at.
class VideoCaptureEncoder : public webrtc::VideoEncoder {
 public:
  static constexpr uint32_t kMinBitrateBps = kEncodingsMinBitrateBps;
  // The link's estimate counts everything the host sends: the sound with its
  // headers (reserved here) and the video with its packet headers, error
  // protection and retransmissions (which WebRTC's target leaves out); a
  // tenth is kept free, so that a queue the link built can drain.
  static constexpr uint32_t kSoundReserveBps = 128000;
  static constexpr double kVideoShareOfLink = 0.9;
  // The size steps below the minimum (see above).
  static constexpr double kPacedBitsPerPixel = 0.1;
  static constexpr int64_t kSmallerAfterMs = 1000;
  static constexpr int64_t kLargerAfterMs = 2000;

  VideoCaptureEncoder(VideoCodecType codec_type, std::weak_ptr<VideoCaptureInterface> capture,
                      HardwareEncoderMaker make_encoder = DefaultHardwareEncoderMaker(),
                      LinkEstimateSource link_estimate = HostLinkEstimate(),
                      webrtc::Clock* clock = nullptr);
  ~VideoCaptureEncoder() override;

  // The rate rules: a multiple of 50 kbps rounded down; a frame rate of at
  // least 5 rounded up to a multiple of 5.
  static uint32_t BitrateKbps(uint64_t bps);
  static uint32_t EncoderFrameRate(double fps);
  // What of a link estimate the video may spend.
  static uint32_t VideoShareOfLink(uint32_t estimate_bps);
  // The size a picture of `width` x `height` is encoded at in size step
  // `step` (0: as captured); even, and at least 16 x 16.
  static std::pair<int32_t, int32_t> StepSize(int32_t width, int32_t height, int step);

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
  int64_t NowMs() const;
  // Notes a picture that came from the capture.
  void NotePicture(int64_t now_ms);
  // The rate pictures come at now; 60 before it is known.
  double PictureRate(int64_t now_ms);
  // What the video may spend now: WebRTC's target, lowered to the video's
  // share of the link's estimate; nothing when no target came yet.
  std::optional<uint32_t> VideoRate() const;
  // Hands the encoder the rates for now when they changed.
  void ApplyRates(int64_t now_ms);
  // Whether the picture that came now goes to the encoder; false when the
  // link has not yet paid for the pictures sent before it.
  bool PaysForPicture(int64_t now_ms);
  // The size step for a picture of this size now.
  int SizeStep(int64_t now_ms, int32_t width, int32_t height);

  const VideoCodecType codec_type_;
  const std::weak_ptr<VideoCaptureInterface> capture_;
  const HardwareEncoderMaker make_encoder_;
  const LinkEstimateSource link_estimate_;
  webrtc::Clock* const clock_;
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
  // Pictures that came from the capture: per second over 960 ms, and the
  // times of the last few.
  webrtc::RateStatistics frame_rate_meter_{960, 1000};
  std::deque<int64_t> recent_pictures_ms_;
  // A rise the short measure found, held until the long one has caught up.
  double rising_fps_ = 0;
  int64_t rising_until_ms_ = 0;
  // WebRTC's last target, bits per second.
  std::optional<uint32_t> target_bps_;
  // While the video's rate is below the minimum: what the link has paid for
  // and the pictures sent have not yet spent (bits; negative when they
  // spent more), as of the last picture.
  bool pacing_ = false;
  double paid_bits_ = 0;
  int64_t paid_at_ms_ = 0;
  // Since when pacing_ has had its value.
  int64_t pacing_since_ms_ = 0;
  int size_step_ = 0;
  int logged_size_step_ = 0;
  PictureDownscaler downscaler_;
};

}  // namespace remoting
