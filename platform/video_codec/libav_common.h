// Helpers shared by the libavcodec-backed sessions (internal to this layer).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/video_codec/annexb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace video_codec::internal {

// Owners of libav's handles, each freed by its own function.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }

// Routes libav's own messages (warnings and errors, which come per picture
// on a damaged stream) to our log at debug level, once per process. Nothing
// is decided from their text: the decoders' results and flags say whether a
// picture is whole.
void InitLibavLogging();

// First DRM render node (/dev/dri/renderD*), or empty when there is none: no
// GPU, no hardware path.
std::string FindRenderNode();

// A VAAPI device on the render node, or null.
BufferRefPtr OpenVaapiDevice();
// A pool of VAAPI surfaces of NV12 pictures of this size on `device`, or
// null.
BufferRefPtr MakeVaapiFrames(AVBufferRef* device, int width, int height, int pool_size);

// 4-byte length-prefixed units from Annex B units.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units);

}  // namespace video_codec::internal
