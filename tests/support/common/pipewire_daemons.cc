/*
 * Starts a session bus, PipeWire and WirePlumber in that order, waiting for the socket file of
 * each of the first two before going on. All three share one environment and write their own logs
 * into the folder, from which start-up errors quote.
 */
#include "tests/support/common/pipewire_daemons.h"

#include <chrono>
#include <filesystem>

namespace velmora::test {

using namespace std::chrono_literals;

std::string PrivateBusAddress(const std::string& folder) { return "unix:path=" + folder + "/bus"; }

std::string StartPipeWireOnPrivateBus(const std::string& folder,
                                      std::map<std::string, std::optional<std::string>> env,
                                      std::vector<std::unique_ptr<Subprocess>>* processes) {
  // Checked before anything starts, so a missing program leaves the process list untouched.
  for (const char* program : {"pipewire", "wireplumber", "dbus-daemon"}) {
    if (!HaveProgram(program)) return std::string(program) + " is not installed";
  }
  env["DBUS_SESSION_BUS_ADDRESS"] = PrivateBusAddress(folder);
  const auto start = [&](std::vector<std::string> argv, const std::string& log) {
    Subprocess::Options options;
    options.argv = std::move(argv);
    options.env = env;
    options.stdout_path = folder + "/" + log + ".out";
    options.stderr_path = folder + "/" + log + ".err";
    options.pipe_stdin = false;
    processes->push_back(std::make_unique<Subprocess>(options));
  };
  const auto log = [&] {
    std::string text;
    for (const char* name : {"bus.err", "pipewire.err", "wireplumber.err"}) {
      const std::string path = folder + "/" + name;
      // A daemon that has not been started yet has no log file and is left out.
      if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + ReadFile(path);
    }
    return text;
  };
  // --nofork keeps the daemon as the direct child, so stopping the Subprocess stops the bus
  // itself.
  start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
         "--address=" + PrivateBusAddress(folder)},
        "bus");
  if (!WaitUntil([&] { return std::filesystem::exists(folder + "/bus"); }, 10s)) {
    return "the session bus did not start: " + log();
  }
  start({"pipewire"}, "pipewire");
  if (!WaitUntil([&] { return std::filesystem::exists(folder + "/pipewire-0"); }, 10s)) {
    return "pipewire did not start: " + log();
  }
  // Nothing waits for wireplumber: success means it was launched, not that it is ready.
  start({"wireplumber"}, "wireplumber");
  return "";
}

}  // namespace velmora::test
