// Registration of per-user background services (launch agents).
//
// An agent is named by its definition, "<label>.plist" in the desktop app's
// terms. On Linux the definition is the file "<label>.agent" in the folder of
// the main executable, with the lines
//   Program=<file name beside the main executable, or an absolute path>
//   MachService=<name of the service's socket in the runtime folder>
// Where a systemd user manager runs, registering installs and enables the user
// unit "<label>.service" and starts it; elsewhere it writes the autostart
// entry "<label>.desktop" and starts the program directly. Either way
// Register() returns once the service accepts connections, and Unregister()
// leaves a running service running (it is asked to stop over its socket and
// exits by itself).
#pragma once

#include <functional>
#include <memory>
#include <string>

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

// How a caller obtains agents; tests pass a fake registry's factory.
using AppServiceFactory = std::function<std::unique_ptr<AppService>(const std::string& plist_name)>;

}  // namespace velmora::user_service
