// A decoded picture as it travels from the decoder to the renderer.
#pragma once

#include <cstdint>

class VideoResourceInterface {
 public:
  // Kinds of platform object behind GetResource.
  static constexpr uint32_t kTypeNone = 0;
  static constexpr uint32_t kTypePixelBuffer = 2;  // video_buffers::PixelBuffer

  virtual ~VideoResourceInterface() = default;
  virtual void* GetResource() const = 0;
  virtual uint32_t GetType() const = 0;
  virtual uint8_t GetSubresourceIndex() const = 0;
  virtual uint32_t GetContentWidth() const = 0;
  virtual uint32_t GetContentHeight() const = 0;
};
