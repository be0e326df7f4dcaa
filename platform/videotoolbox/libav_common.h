// Helpers shared by the libavcodec-backed sessions (internal to this layer).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/videotoolbox/annexb.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace videotoolbox::internal {

// Quietens libav's own console output once per process, and routes its
// messages through a hook that notices errors of watched contexts.
void InitLibavLogging();

// While watched, every error or warning that libav reports for `context`
// (a decoder concealing a missing reference, a damaged slice) sets *flag.
void WatchLibavErrors(const void* context, std::atomic<bool>* flag);
void UnwatchLibavErrors(const void* context);

// First DRM render node (/dev/dri/renderD*), or empty when there is none: no
// GPU, no hardware path.
std::string FindRenderNode();

// A VAAPI device on the render node, or null.
AVBufferRef* OpenVaapiDevice();

// 4-byte length-prefixed units from Annex B units.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units);

}  // namespace videotoolbox::internal
