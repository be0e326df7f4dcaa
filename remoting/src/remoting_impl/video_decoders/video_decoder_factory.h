// The viewer's decoder factory: offers the formats that a decoder can really
// be built for and makes VideoDecoders over the hardware decoder.
#pragma once

#include <memory>
#include <vector>

#include "api/video_codecs/video_decoder_factory.h"
#include "remoting/src/remoting_impl/video_decoders/video_sink_interface.h"
#include "remoting/src/remoting_impl/video_formats/video_formats.h"

namespace remoting {

// Built on the main thread with the peer-connection factory; WebRTC calls it
// from its worker and decoder threads. The sink is not owned and must
// outlive the factory and its decoders.
class VideoDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  // Probes H.265 4:4:4 (only with `enable_444`) and H.265 Main by building a
  // decoder of each; H.264 is always offered.
  VideoDecoderFactory(VideoSinkInterface* sink, bool enable_444);

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
  // Null for a format that maps to no codec type.
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override;

 private:
  VideoSinkInterface* const sink_;
  VideoFormats formats_;
};

}  // namespace remoting

namespace remoting {

// A factory without formats: WebRTC then rejects the peer's video and the
// session goes on without picture, rather than the engine failing on a
// missing factory.
class NoVideoDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat& format) override {
    return nullptr;
  }
};

}  // namespace remoting
