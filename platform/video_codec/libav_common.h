// Helpers shared by the libavcodec-backed sessions (internal to this layer).
#pragma once

#include <string>
#include <vector>

#include "platform/video_codec/annexb.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace video_codec::internal {

// Routes libav's own messages (warnings and errors, which come per picture
// on a damaged stream) to our log at debug level, once per process. Nothing
// is decided from their text: the decoders' results and flags say whether a
// picture is whole.
void InitLibavLogging();

// First DRM render node (/dev/dri/renderD*), or empty when there is none: no
// GPU, no hardware path.
std::string FindRenderNode();

// A VAAPI device on the render node, or null.
AVBufferRef* OpenVaapiDevice();

// 4-byte length-prefixed units from Annex B units.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units);

}  // namespace video_codec::internal
