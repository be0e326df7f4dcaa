// Common fields of decoded pictures; no platform object of its own.
#pragma once

#include "remoting/src/remoting_impl/video_resources/video_resource_interface.h"

class VideoResourceBase : public VideoResourceInterface {
 public:
  VideoResourceBase(uint8_t subresource_index, uint32_t content_width, uint32_t content_height)
      : subresource_index_(subresource_index),
        content_width_(content_width),
        content_height_(content_height) {}

  void* GetResource() const override { return nullptr; }
  uint32_t GetType() const override { return kTypeNone; }
  uint8_t GetSubresourceIndex() const override { return subresource_index_; }
  uint32_t GetContentWidth() const override { return content_width_; }
  uint32_t GetContentHeight() const override { return content_height_; }

  // Set by the decoder adapter to the frame-tracking id; names the frame's
  // trace span.
  uint64_t frame_id = 0;

 private:
  uint8_t subresource_index_;
  uint32_t content_width_;
  uint32_t content_height_;
};
