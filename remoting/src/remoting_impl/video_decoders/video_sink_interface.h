// The receiver of decoded pictures on the viewer (the session core).
#pragma once

#include <cstdint>

#include "remoting/src/remoting_impl/video_resources/video_resource_interface.h"

class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  // WebRTC's decoder thread. One decoded picture with its decode time in
  // milliseconds. The resource belongs to the caller and lives only for the
  // call; the sink retains whatever it keeps (the renderer retains the
  // pixel buffer).
  virtual void OnVideoFrame(const VideoResourceInterface* frame, uint64_t decode_duration_ms) = 0;
  // The GPU device pictures are decoded for and drawn on (opaque; may be
  // null before the renderer has one).
  virtual void* GetDevice() = 0;
};
