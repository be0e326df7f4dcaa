/*
 * Sends libav's messages to spdlog, opens the VAAPI device with its surface pool, and packs NAL
 * units behind length prefixes. OpenVaapiDevice asks FindRenderNode for the node, and
 * MakeVaapiFrames builds its pool on a device opened that way. When a step of the hardware path
 * fails, the caller gets an empty result, without a reason.
 */
#include "platform/video_codec/libav_common.h"

#include <dirent.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace video_codec::internal {

namespace {

void LogToOurs(void* context, int level, const char* format, va_list args) {
  // libav's levels grow with verbosity, so a higher number is a less severe message. The level is
  // tested here because av_log_set_level binds only libav's default callback.
  if (level > AV_LOG_WARNING || !spdlog::should_log(spdlog::level::debug)) return;
  char text[512];
  int prefix = 1;
  av_log_format_line2(context, level, format, args, text, sizeof(text), &prefix);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) spdlog::debug("libav: {}", line);
}

}  // namespace

void InitLibavLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(LogToOurs);
  });
}

std::string FindRenderNode() {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return {};
  std::vector<std::string> nodes;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("renderD", 0) == 0) nodes.push_back("/dev/dri/" + name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the choice repeatable, with renderD128 ahead of
  // renderD129.
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

BufferRefPtr OpenVaapiDevice() {
  const std::string node = FindRenderNode();
  if (node.empty()) return nullptr;
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) {
    return nullptr;
  }
  return BufferRefPtr(device);
}

BufferRefPtr MakeVaapiFrames(AVBufferRef* device, int width, int height, int pool_size) {
  BufferRefPtr frames(av_hwframe_ctx_alloc(device));
  if (!frames) return nullptr;
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = width;
  fc->height = height;
  fc->initial_pool_size = pool_size;
  // The format, size and pool fields must be set before this call, which allocates from them.
  if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
  return frames;
}

std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units) {
  size_t total = 0;
  for (const auto& u : units) total += 4 + u.size;
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& u : units) {
    // The length goes out big-endian and leaves out its own four bytes: a 300-byte unit starts
    // with 00 00 01 2C.
    const uint32_t n = static_cast<uint32_t>(u.size);
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), u.data, u.data + u.size);
  }
  return out;
}

}  // namespace video_codec::internal
