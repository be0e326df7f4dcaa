// Forwards WebRTC's log lines into the process-wide logger, dropping a few
// known harmless messages.
#pragma once

#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace remoting {

// WebRTC calls the sink from whichever thread logs. The filter list is fixed
// at construction and the logger is thread-safe, so no lock is needed.
class RTCLogSink : public rtc::LogSink {
 public:
  RTCLogSink();

  // Keeps the base class's other overloads visible beside the two below.
  using rtc::LogSink::OnLogMessage;

  void OnLogMessage(const std::string& message, rtc::LoggingSeverity severity) override;
  // Lines without a severity are ignored.
  void OnLogMessage(const std::string& message) override;

 private:
  const std::vector<std::string> filters_;
};

}  // namespace remoting
