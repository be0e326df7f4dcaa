// Creates the session core.
#pragma once

#include <memory>
#include <string>

#include "remoting/src/remoting_impl/remoting_interface.h"
#include "remoting/src/remoting_impl/remoting_parts.h"

namespace remoting {

class RemotingFactory {
 public:
  // A new core for the role, storing its files under `local_storage_root`,
  // with this build's parts (the host's with the system sound producer
  // installed). The caller owns it. Main thread.
  static std::unique_ptr<RemotingInterface> CreateRemoting(bool is_host,
                                                           const std::string& local_storage_root);

  // The same with the given parts (tests give fakes).
  static std::unique_ptr<RemotingInterface> CreateRemoting(bool is_host,
                                                           const std::string& local_storage_root,
                                                           std::shared_ptr<RemotingParts> parts);

  // The parts of this build: the MQTT signaling channel, the standard-input
  // argument reader, the drawn overlay (viewer) and the approval dialog
  // stand-in that denies (host).
  static std::shared_ptr<RemotingParts> DefaultParts();
};

}  // namespace remoting
