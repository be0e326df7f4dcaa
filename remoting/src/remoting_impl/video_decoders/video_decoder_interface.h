// The viewer's hardware decoder as the decoder adapter sees it. Called from
// WebRTC's decoder thread only; the adapter owns the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_interface.h"

class VideoDecoderInterface {
 public:
  virtual ~VideoDecoderInterface() = default;
  // device: the renderer's GPU device (opaque; may be null).
  virtual bool Init(const VideoCodecType& type, void* device) = 0;
  // One Annex B access unit; width and height are the encoded size WebRTC
  // reported with it, 0 when none. Null when nothing could be decoded.
  virtual std::unique_ptr<VideoResourceInterface> Decode(const uint8_t* data, size_t size,
                                                         uint32_t width, uint32_t height) = 0;
  virtual void* GetDevice() = 0;
  virtual std::string GetImplementationName() = 0;
  // Whether the pictures are decoded by hardware (a software decoder says
  // no).
  virtual bool IsHardwareAccelerated() { return false; }
};
