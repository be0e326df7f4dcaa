// WebRTC's view of the viewer's hardware decoder. Each encoded frame goes to
// the hardware decoder; the decoded picture goes straight to the sink with
// its decode time, and WebRTC gets a pixel-less placeholder frame with the
// same RTP timestamp so that its statistics and bookkeeping go on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "api/video_codecs/video_decoder.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_interface.h"
#include "remoting/src/remoting_impl/video_decoders/video_sink_interface.h"
#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"
#include "system_wrappers/include/clock.h"

namespace remoting {

// Decode and Configure run on WebRTC's decoder thread; the callback may be
// registered from another WebRTC thread. The sink is not owned and must
// outlive the decoder.
class VideoDecoder : public webrtc::VideoDecoder {
 public:
  VideoDecoder(VideoCodecType codec_type, std::unique_ptr<VideoDecoderInterface> decoder,
               VideoSinkInterface* sink, webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock());
  ~VideoDecoder() override;

  bool Configure(const Settings& settings) override;
  int32_t Decode(const webrtc::EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override;
  int32_t Decode(const webrtc::EncodedImage& input_image, int64_t render_time_ms) {
    return Decode(input_image, false, render_time_ms);
  }
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override;
  int32_t Release() override;
  DecoderInfo GetDecoderInfo() const override;

  VideoCodecType codec_type() const { return codec_type_; }

 private:
  const VideoCodecType codec_type_;
  const std::unique_ptr<VideoDecoderInterface> decoder_;
  VideoSinkInterface* const sink_;
  webrtc::Clock* const clock_;
  std::mutex callback_lock_;
  webrtc::DecodedImageCallback* callback_ = nullptr;
};

}  // namespace remoting
