// A private session bus with PipeWire and its session manager on it, as a
// desktop session runs them: `dbus-daemon --session` listening at
// <folder>/bus, then `pipewire` and `wireplumber`. Test code only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"

namespace velmora::test {

// Starts the three with `env` on top of the test's environment (it should
// point XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR at `folder`; the bus
// address is added). Each logs to <folder>/<name>.out and .err ("bus",
// "pipewire", "wireplumber"). The processes are appended to `processes`,
// to be stopped last first. Empty on success, else what went wrong.
std::string StartPipeWireOnPrivateBus(const std::string& folder,
                                      std::map<std::string, std::optional<std::string>> env,
                                      std::vector<std::unique_ptr<Subprocess>>* processes);

// "unix:path=<folder>/bus".
std::string PrivateBusAddress(const std::string& folder);

}  // namespace velmora::test
