#pragma once

#include "api/video/video_frame_buffer.h"

namespace remoting {

// A frame buffer of native type that carries no pixels: it stands in for the
// picture on both sides, where the real image travels outside WebRTC.
class GpuVideoFrameBuffer : public webrtc::VideoFrameBuffer {
 public:
  GpuVideoFrameBuffer(int width, int height) : width_(width), height_(height) {}

  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override { return nullptr; }

 private:
  const int width_;
  const int height_;
};

}  // namespace remoting
