// A decoded picture held as a pixel buffer. Owns one reference to the
// buffer; whoever keeps the picture beyond this object's life retains the
// buffer itself (GetResource gives the video_buffers::PixelBuffer*).
#pragma once

#include "platform/video_buffers/pixel_buffer.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_base.h"

class VideoResourcePixelBuffer : public VideoResourceBase {
 public:
  // Takes over the reference held by `pixel_buffer`.
  VideoResourcePixelBuffer(video_buffers::PixelBufferRef pixel_buffer, uint32_t content_width,
                           uint32_t content_height)
      : VideoResourceBase(0, content_width, content_height),
        pixel_buffer_(std::move(pixel_buffer)) {}

  void* GetResource() const override { return pixel_buffer_.get(); }
  uint32_t GetType() const override { return kTypePixelBuffer; }

 private:
  video_buffers::PixelBufferRef pixel_buffer_;
};
