// velmora_wayland_session_holder: makes a remote-desktop session on the
// session bus, prints "ready", and holds it until killed or until its
// standard input closes. Tests kill it to see what the compositor does
// with the session of a process that went away.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/wayland/remote_desktop_session.h"

int main() {
  std::string error;
  std::unique_ptr<wayland::RemoteDesktopSession> session =
      wayland::CreateGnomeSession(wayland::SessionOptions{}, &error);
  if (!session) {
    std::printf("failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
