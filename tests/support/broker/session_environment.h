// The environment of a velmora_session that a test or benchmark starts: its
// own HOME (the storage folder lies under it), the test broker, loopback
// ICE, an unreachable STUN server and no crash-report key. Callers add what
// their session needs on top (sound server, PATH, ...).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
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

using SessionEnv = std::map<std::string, std::optional<std::string>>;

// Starts velmora_session, as the viewer (--client) or the host, in `env`,
// its output in `folder` ("viewer.out"/".err" or "host.out"/".err"), and
// hands it its launch line: the session, the token, the app and, when one is
// given, the launch target.
inline std::unique_ptr<Subprocess> StartSessionProgram(bool viewer, SessionEnv env,
                                                       const TempDir& folder,
                                                       const std::string& session,
                                                       const std::string& token,
                                                       const std::string& app = "app",
                                                       const std::string& launch_target = {}) {
  Subprocess::Options options;
  options.argv = {ExecutableDir() + "/velmora_session"};
  if (viewer) options.argv.push_back("--client");
  options.env = std::move(env);
  options.stdout_path = folder.File(viewer ? "viewer.out" : "host.out");
  options.stderr_path = folder.File(viewer ? "viewer.err" : "host.err");
  auto process = std::make_unique<Subprocess>(options);
  std::string line = session + '\x1f' + token + '\x1f' + app + '\x1f';
  if (!launch_target.empty()) line += launch_target + '\x1f';
  process->WriteStdin(line);
  process->CloseStdin();
  return process;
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
