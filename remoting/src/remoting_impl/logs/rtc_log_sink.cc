#include "remoting/src/remoting_impl/logs/rtc_log_sink.h"

#include <spdlog/spdlog.h>

namespace remoting {

RTCLogSink::RTCLogSink()
    : filters_{
          "Unable to set playout device",
          "Not supported on this platform",
          "used_ids.h",
          "stun_port.cc",
      } {}

void RTCLogSink::OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) {
  for (const auto& filter : filters_) {
    if (message.find(filter) != std::string::npos) return;
  }
  switch (severity) {
    case rtc::LS_VERBOSE:
    case rtc::LS_INFO:
      spdlog::info("{}", message);
      break;
    case rtc::LS_WARNING:
      spdlog::warn("{}", message);
      break;
    case rtc::LS_ERROR:
      spdlog::error("{}", message);
      break;
    default:
      break;
  }
}

void RTCLogSink::OnLogMessage(const std::string& message) {}

}  // namespace remoting
