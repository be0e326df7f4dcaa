// The environment of a velmora_session that a test or benchmark starts: its
// own HOME (the storage folder lies under it), the test broker, loopback
// ICE, an unreachable STUN server and no crash-report key. Callers add what
// their session needs on top (sound server, PATH, ...).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/test_common.h"

namespace velmora::test {

inline std::map<std::string, std::optional<std::string>> SessionEnvironment(
    const MosquittoBroker& broker, const std::string& home, std::optional<std::string> display) {
  return {{"HOME", home},
          {"XDG_DATA_HOME", std::nullopt},
          {"DISPLAY", std::move(display)},
          {"VELMORA_BROKER_URI", broker.uri()},
          {"VELMORA_BROKER_CA_FILE", broker.ca_file()},
          {"VELMORA_ALLOW_LOOPBACK_ICE", std::string("1")},
          // A closed loopback port: STUN fails fast.
          {"VELMORA_STUN_URI", "stun:127.0.0.1:" + std::to_string(FreePort())},
          {"VELMORA_CRASH_DSN", std::nullopt}};
}

// The session program's storage folder under `home`.
inline std::string SessionStorage(const std::string& home) { return home + "/.local/share/Velmora"; }

// A host and a viewer started under one HOME: that folder and the two
// session logs in it, read by the tests.
class SessionLogs {
 protected:
  explicit SessionLogs(const std::string& home_prefix) : home_(home_prefix) {}

  std::string Root() const { return SessionStorage(home_.path()); }
  std::string HostLog() const { return Root() + "/host_log.log"; }
  std::string ViewerLog() const { return Root() + "/client_log.log"; }
  bool Has(const std::string& log, const std::string& text) const {
    return std::filesystem::exists(log) && ReadFile(log).find(text) != std::string::npos;
  }
  bool WaitFor(const std::string& log, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return WaitUntil([&] { return Has(log, text); }, timeout);
  }
  std::string Logs() const {
    return "--- host\n" + ReadFile(HostLog()) + "--- viewer\n" + ReadFile(ViewerLog());
  }

  TempDir home_;
};

}  // namespace velmora::test
