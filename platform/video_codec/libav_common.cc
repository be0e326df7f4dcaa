#include "platform/video_codec/libav_common.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace video_codec::internal {

namespace {

std::mutex& WatchMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const void*, std::atomic<bool>*>& Watched() {
  static std::unordered_map<const void*, std::atomic<bool>*> watched;
  return watched;
}

void LogHook(void* context, int level, const char* format, va_list args) {
  if (context && level <= AV_LOG_WARNING) {
    va_list copy;
    va_copy(copy, args);
    char text[512];
    vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (MeansDamagedPicture(text)) {
      std::lock_guard<std::mutex> lock(WatchMutex());
      auto it = Watched().find(context);
      if (it != Watched().end()) it->second->store(true);
    }
  }
  av_log_default_callback(context, level, format, args);
}

}  // namespace

bool MeansDamagedPicture(const std::string& message) {
  // What the H.264 and HEVC decoders say when a picture is made with
  // something missing or guessed: concealed macroblocks, a reference that
  // is not there, a slice that could not be decoded. Other warnings (an
  // unknown SEI, a stream property) leave the picture whole.
  static const char* const kPhrases[] = {
      "conceal",                      // "concealing N DC, N AC, N MV errors"
      "missing reference",            // "Missing reference picture"
      "reference picture missing",    // "reference picture missing during reorder"
      "could not find ref",           // "Could not find ref with POC"
      "error while decoding mb",      // a damaged slice
      "error constructing the frame rps",
      "first slice in a frame missing",
      "decode_slice_header error",
      "no frame!",
      "frame num gap",
      "invalid nal unit size",
  };
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* phrase : kPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

void InitLibavLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(LogHook);
  });
}

void WatchLibavErrors(const void* context, std::atomic<bool>* flag) {
  InitLibavLogging();
  std::lock_guard<std::mutex> lock(WatchMutex());
  Watched()[context] = flag;
}

void UnwatchLibavErrors(const void* context) {
  std::lock_guard<std::mutex> lock(WatchMutex());
  Watched().erase(context);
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
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

AVBufferRef* OpenVaapiDevice() {
  const std::string node = FindRenderNode();
  if (node.empty()) return nullptr;
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) {
    return nullptr;
  }
  return device;
}

std::vector<uint8_t> ToLengthPrefixed(const std::vector<NalSpan>& units) {
  size_t total = 0;
  for (const auto& u : units) total += 4 + u.size;
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& u : units) {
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
