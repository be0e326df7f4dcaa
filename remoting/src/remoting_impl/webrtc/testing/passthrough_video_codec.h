// Test-only video codec: the encoder emits a small opaque payload per
// placeholder frame, the decoder answers each with a 16x16 black picture.
// Lets real peer connections carry video without a real codec.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "api/video/video_frame.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace remoting::testing {

// The part every test encoder shares: it keeps the output callback and hands
// out opaque pictures of the generic codec; the first picture, and every one
// WebRTC asks a key frame for, is marked as a key frame.
class OpaqueTestEncoder : public webrtc::VideoEncoder {
 public:
  int InitEncode(const webrtc::VideoCodec*, const Settings&) override;
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  int32_t Release() override;

 protected:
  // Whether this picture is to be a key frame; clears the first picture's.
  bool TakeKeyFrame(const std::vector<webrtc::VideoFrameType>* frame_types);
  // Hands `payload` out as the picture encoded from `frame`.
  void Deliver(const webrtc::VideoFrame& frame, const std::vector<uint8_t>& payload, bool key);

 private:
  std::mutex lock_;
  webrtc::EncodedImageCallback* callback_ = nullptr;
  bool first_ = true;
};

inline constexpr char kPassthroughCodecName[] = "FakeCodec";

std::unique_ptr<webrtc::VideoEncoderFactory> CreatePassthroughEncoderFactory();
std::unique_ptr<webrtc::VideoDecoderFactory> CreatePassthroughDecoderFactory();

}  // namespace remoting::testing
