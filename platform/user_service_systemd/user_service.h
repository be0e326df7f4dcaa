// Registration of per-user background services (launch agents).
//
// An agent is named by its definition, "<label>.plist" in the desktop app's
// terms. On Linux the definition is the file "<label>.agent" in the folder of
// the main executable, with the lines
//   Program=<file name beside the main executable, or an absolute path>
//   MachService=<name of the service's socket in the runtime folder>
// Where a systemd user manager runs, registering installs and enables the user
// unit "<label>.service" and starts it; elsewhere it writes the autostart
// entry "<label>.desktop" and starts the program directly. With a user
// manager, registering first hands it this process's desktop session
// variables (kDesktopSessionVariables), so that the service reaches the
// desktop the user pressed "Start hosting" on, Wayland or X11; a directly
// started service inherits them. Either way
// Register() returns once the service accepts connections, and Unregister()
// leaves a running service running (it is asked to stop over its socket and
// exits by itself).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::user_service {

enum class Status {
  kNotRegistered,
  kEnabled,
  kRequiresApproval,  // never reported on Linux; kept for callers' switches
  kNotFound,          // no agent definition
};

class AppService {
 public:
  virtual ~AppService() = default;
  virtual Status status() = 0;
  // Synchronous. On failure returns false with a readable reason in `error`.
  virtual bool Register(std::string* error) = 0;
  virtual bool Unregister(std::string* error) = 0;

  // The agent whose definition is `plist_name`; a fresh object on every call.
  static std::unique_ptr<AppService> AgentService(const std::string& plist_name);
};

// The variables that tell a program which desktop session it runs in and how
// to reach it: the X display, the Wayland compositor, the session's kind and
// desktop, and the session bus.
inline constexpr const char* kDesktopSessionVariables[] = {
    "DISPLAY",          "XAUTHORITY",          "WAYLAND_DISPLAY",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS"};

// Those of kDesktopSessionVariables that the user manager holds now, as
// "NAME=value"; empty where no user manager runs. A service started before
// the desktop handed them over (or before "Start hosting" imported them)
// starts its programs with these.
std::vector<std::string> DesktopSessionEnvironment();

// How a caller obtains agents; tests pass a fake registry's factory.
using AppServiceFactory = std::function<std::unique_ptr<AppService>(const std::string& plist_name)>;

}  // namespace velmora::user_service
