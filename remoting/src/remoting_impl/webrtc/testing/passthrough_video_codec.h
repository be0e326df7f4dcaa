// Test-only video codec: the encoder emits a small opaque payload per
// placeholder frame, the decoder answers each with a 16x16 black picture.
// Lets real peer connections carry video without a real codec.
#pragma once

#include <memory>

#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace remoting::testing {

inline constexpr char kPassthroughCodecName[] = "FakeCodec";

std::unique_ptr<webrtc::VideoEncoderFactory> CreatePassthroughEncoderFactory();
std::unique_ptr<webrtc::VideoDecoderFactory> CreatePassthroughDecoderFactory();

}  // namespace remoting::testing
