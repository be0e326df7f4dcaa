/*
 * Sets two process-wide WebRTC switches, so one call covers all its threads.
 */
#include "apps/session_app_osx/webrtc_log_output.h"

#include "rtc_base/logging.h"

namespace session_app {

void KeepWebRtcLinesOffTheConsole() {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  rtc::LogMessage::SetLogToStderr(false);
}

}  // namespace session_app
