// The host's encoder factory: offers H.265 Main (unless "DISABLE_H265" is
// set), H.264 constrained baseline and H.264 baseline, makes a
// VideoCaptureEncoder per negotiated format, and names the format to fall
// back to when an encoder breaks.
//
// The codec for the machine: H.265 comes first only where the host has a
// hardware H.265 encoder (or VELMORA_PREFER_H265 is set); a host with
// software encoders only offers the two H.264 formats first, so the session
// negotiates H.264, which it encodes at half the cost.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "api/video_codecs/video_encoder_factory.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_encoders/video_capture_encoder.h"
#include "remoting/src/remoting_impl/video_formats/video_formats.h"

namespace remoting {

class VideoEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  class VideoEncoderSelector : public webrtc::VideoEncoderFactory::EncoderSelectorInterface {
   public:
    // `formats` outlives the selector (the factory's list).
    explicit VideoEncoderSelector(const VideoFormats* formats);
    void OnCurrentEncoder(const webrtc::SdpVideoFormat& format) override;
    absl::optional<webrtc::SdpVideoFormat> OnAvailableBitrate(const webrtc::DataRate& rate) override;
    absl::optional<webrtc::SdpVideoFormat> OnResolutionChange(
        const webrtc::RenderResolution& resolution) override;
    absl::optional<webrtc::SdpVideoFormat> OnEncoderBroken() override;

   private:
    webrtc::SdpVideoFormat current_{"unknown"};
    const VideoFormats* const formats_;
  };

  // h265_first: whether H.265 leads the offer; by default, whether
  // PreferH265() holds on this machine.
  explicit VideoEncoderFactory(std::weak_ptr<VideoCaptureInterface> capture,
                               HardwareEncoderMaker make_encoder = DefaultHardwareEncoderMaker(),
                               std::optional<bool> h265_first = std::nullopt);

  // A hardware H.265 encoder exists here, or VELMORA_PREFER_H265 is set.
  static bool PreferH265();

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override;
  std::unique_ptr<EncoderSelectorInterface> GetEncoderSelector() const override;

 private:
  const std::weak_ptr<VideoCaptureInterface> capture_;
  const HardwareEncoderMaker make_encoder_;
  VideoFormats formats_;
};

}  // namespace remoting
