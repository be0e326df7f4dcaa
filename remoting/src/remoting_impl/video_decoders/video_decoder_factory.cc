/*
 * Decides once, in the constructor, which formats to offer, and later makes a decoder for each
 * format WebRTC asks for. H.265 variants are listed only if a throwaway decoder could build a
 * session; H.264 is listed without a test. Every decoder made here shares the factory's sink
 * pointer.
 */
#include "remoting/src/remoting_impl/video_decoders/video_decoder_factory.h"

#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/video_decoders/video_decoder.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

namespace remoting {

VideoDecoderFactory::VideoDecoderFactory(VideoSinkInterface* sink, bool enable_444)
    : sink_(sink) {
  void* device = sink_ ? sink_->GetDevice() : nullptr;
  std::vector<VideoCodecType> candidates;
  if (enable_444) candidates.push_back(VideoCodecType::kH265_444);
  candidates.push_back(VideoCodecType::kH265);
  for (VideoCodecType type : candidates) {
    auto probe = std::make_unique<VideoDecoderVideoToolbox>();
    // Init merely stores its arguments and returns true, so CanBuildSession is the real test; it
    // needs the codec type that Init sets.
    if (probe->Init(type, device) && probe->CanBuildSession()) {
      formats_.Add(type);
      spdlog::info("Format supported: {}", type);
    }
  }
  spdlog::info("Format supported: {}", VideoCodecType::kH264);
  formats_.Add(VideoCodecType::kH264);
}

std::vector<webrtc::SdpVideoFormat> VideoDecoderFactory::GetSupportedFormats() const {
  return formats_.GetSupportedFormats();
}

std::unique_ptr<webrtc::VideoDecoder> VideoDecoderFactory::CreateVideoDecoder(
    const webrtc::SdpVideoFormat& format) {
  spdlog::info("Creating video decoder {}", format.ToString());
  const std::optional<VideoCodecType> type = VideoCodecTypeFromSdpVideoFormat(format);
  // AV1 is refused by name because it is a known codec type for which the decoder below cannot
  // create a session.
  if (!type || *type == VideoCodecType::kAV1) {
    spdlog::error("Unsupported codec type");
    return nullptr;
  }
  return std::make_unique<VideoDecoder>(*type, std::make_unique<VideoDecoderVideoToolbox>(),
                                        sink_);
}

}  // namespace remoting
