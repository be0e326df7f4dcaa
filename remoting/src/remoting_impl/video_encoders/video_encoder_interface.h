// The host's hardware encoder as the encoder adapter sees it. All calls come
// from WebRTC's encoder thread, one at a time; the adapter owns the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"

class VideoEncoderInterface {
 public:
  // Results of Encode.
  static constexpr uint8_t kEncoded = 0;
  static constexpr uint8_t kFailed = 1;
  static constexpr uint8_t kNoOutput = 2;  // the frame was dropped

  virtual ~VideoEncoderInterface() = default;
  virtual bool Init(const VideoCodecType& type) = 0;
  virtual void* GetDevice() = 0;
  // image: a video_buffers::PixelBuffer*. On kEncoded, *data / *size hold an
  // Annex B access unit that stays valid until ReleaseFrame or the next
  // Encode; the caller copies it.
  virtual uint8_t Encode(void* image, bool key_frame, uint8_t** data, size_t* size,
                         uint32_t* qp) = 0;
  virtual void ReleaseFrame() = 0;
  virtual void SetRates(uint32_t kbps, uint32_t fps) = 0;
  virtual std::string GetImplementationName() = 0;
  // Whether the pictures are encoded by hardware (a software encoder says
  // no).
  virtual bool IsHardwareAccelerated() { return false; }
  // After kEncoded: whether the output is that of an earlier picture whose
  // Encode gave up waiting (returned kNoOutput), handed out in place of the
  // picture just given, which was not encoded. The output then belongs to
  // that earlier picture's times.
  virtual bool LastOutputWasLate() { return false; }
  // Results of Encode's qp when the encoder does not know the quantiser.
  static constexpr uint32_t kUnknownQp = UINT32_MAX;
};
