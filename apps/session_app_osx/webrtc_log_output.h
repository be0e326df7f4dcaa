// Where WebRTC's own log lines go in the session program.
#pragma once

namespace session_app {

// WebRTC writes its lines to standard error by default, at info and above;
// the session program's standard error is the console of whoever started
// it (the desktop app, the background service). Turns that off, so that
// WebRTC's lines reach only the session's log, through the core's log sink
// at their own levels. Main thread, before the session core exists.
void KeepWebRtcLinesOffTheConsole();

}  // namespace session_app
