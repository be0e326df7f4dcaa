// The sound threads' real-time priority, below the sound server's own: a
// sound thread that outranks the server takes the processor from the very
// thread that mixes and moves its sound. Where the process may set it
// itself (root, or a real-time limit high enough), it does; elsewhere it
// asks RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), as
// desktop programs do. Linux only; the sound layer's own files include it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace pulseaudio {

// The highest real-time priority among the threads of the sound server
// this process's sound streams talk to (found through the peer of its
// local socket: PULSE_SERVER's first "unix:" entry, else
// $XDG_RUNTIME_DIR/pulse/native); 0 when they all run time-shared; none
// when that is not known (a server elsewhere, or out of sight). Does not
// wait for the server.
std::optional<int> SoundServerPriority();

// The priority for the sound threads: one below the server's `server`, at
// most `ceiling`; `when_unknown` (at most `ceiling`) when the server's is
// not known; 0, time-shared, when the server runs time-shared or at the
// lowest real-time priority.
int SoundThreadPriority(std::optional<int> server, int ceiling, int when_unknown);

// What RealtimeKit allows and at what priority it raised a thread.
struct RealtimeKitAnswer {
  bool granted = false;
  int priority = 0;
  // Why not, when not granted: no bus, no RealtimeKit, its refusal, no
  // answer in time, or a server that runs time-shared.
  std::string reason;
  // Whether asking again would be pointless (no bus, no RealtimeKit).
  bool unavailable = false;
};

// Asks RealtimeKit on the system bus at `bus_address` (empty:
// DBUS_SYSTEM_BUS_ADDRESS, else the system's own) to make thread `tid` of
// this process real-time, below the sound server's priority `server`: at
// most its MaxRealtimePriority, at most a modest 10, 4 when the server's is
// not known. The process's RLIMIT_RTTIME is first lowered to RealtimeKit's
// RTTimeUSecMax, which it requires. Everything, the bus's own answers
// included, ends within `budget`.
RealtimeKitAnswer AskRealtimeKit(pid_t tid, std::optional<int> server,
                                 std::chrono::milliseconds budget,
                                 const std::string& bus_address = "");

}  // namespace pulseaudio
