/*
 * Passes WebRTC's log lines on to spdlog at a matching level. Lines containing one of a few fixed
 * phrases are dropped first, and the rest have their ICE credentials masked before they are
 * written.
 */
#include "remoting/src/remoting_impl/logs/rtc_log_sink.h"

#include <spdlog/spdlog.h>

namespace remoting {

namespace {

// WebRTC's error lines may quote the SDP or candidate line that failed,
// which can carry the session's ICE credentials: mask their values.
std::string RedactIceCredentials(const std::string& message) {
  static const char* const kKeys[] = {"ice-pwd:", "ice-ufrag:"};
  std::string out = message;
  for (const char* key : kKeys) {
    const std::string k(key);
    size_t pos = 0;
    while ((pos = out.find(k, pos)) != std::string::npos) {
      const size_t start = pos + k.size();
      size_t end = start;
      // The value runs to the next blank or line end, so "a=ice-pwd:abc\r\n" becomes
      // "a=ice-pwd:[redacted]\r\n".
      while (end < out.size() && out[end] != ' ' && out[end] != '\r' && out[end] != '\n' &&
             out[end] != '\t') {
        ++end;
      }
      out.replace(start, end - start, "[redacted]");
      // 10 is the length of "[redacted]" and must change with it; the search resumes behind the
      // mask.
      pos = start + 10;
    }
  }
  return out;
}

}  // namespace

RTCLogSink::RTCLogSink()
    : filters_{
          "Unable to set playout device",
          "Not supported on this platform",
          "used_ids.h",
          "stun_port.cc",
      } {}

void RTCLogSink::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  // A phrase matches anywhere in the line, including a source file name.
  for (const auto& filter : filters_) {
    if (message.find(filter) != std::string::npos) return;
  }
  const std::string line = RedactIceCredentials(message);
  switch (severity) {
    case rtc::LS_VERBOSE:
    case rtc::LS_INFO:
      spdlog::info("{}", line);
      break;
    case rtc::LS_WARNING:
      spdlog::warn("{}", line);
      break;
    case rtc::LS_ERROR:
      spdlog::error("{}", line);
      break;
    default:
      break;
  }
}

void RTCLogSink::OnLogMessage(const std::string& message) {}

}  // namespace remoting
