// Helpers shared by the libavcodec-backed sessions (internal to this layer).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/video_codec/annexb.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace video_codec::internal {

// Quietens libav's own console output once per process, and routes its
// messages through a hook that notices errors of watched contexts.
void InitLibavLogging();

// While watched, every message that libav reports for `context` which
// means a damaged picture (MeansDamagedPicture: concealment, a missing
// reference, a slice that could not be decoded) sets *flag.
void WatchLibavErrors(const void* context, std::atomic<bool>* flag);
void UnwatchLibavErrors(const void* context);
// Whether a decoder's message says that the picture it makes is not whole.
bool MeansDamagedPicture(const std::string& message);

// First DRM render node (/dev/dri/renderD*), or empty when there is none: no
// GPU, no hardware path.
std::string FindRenderNode();

// A VAAPI device on the render node, or null.
AVBufferRef* OpenVaapiDevice();

// 4-byte length-prefixed units from Annex B units.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units);

}  // namespace video_codec::internal
