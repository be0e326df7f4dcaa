// What the sound tests share: a real TLS mosquitto, the host's and the
// viewer's displays, a private sound server with "host_sink" (the host's
// default sink, whose monitor it records) and "viewer_sink", and the two
// velmora_session processes started against them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"

#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {

// Base: ::testing::Test or ::testing::TestWithParam<...>.
template <typename Base>
class SoundSessionFixture : public Base {
 protected:
  SoundSessionFixture(const std::string& name, PulseServer::Options options)
      : pulse_{{"host_sink", "viewer_sink"}, options}, home_{"velmora-" + name}, name_(name) {}

  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(host_display_.ok()) << host_display_.error();
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    // This process records and plays through the same server.
    pulse_.UseInThisProcess();
    session_id_ = name_ + "-" + std::to_string(FreePort());
  }

  std::string Root() const { return SessionStorage(home_.path()); }
  std::string HostLog() const { return Root() + "/host_log.log"; }
  std::string ViewerLog() const { return Root() + "/client_log.log"; }
  bool WaitFor(const std::string& log, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return WaitUntil(
        [&] {
          return std::filesystem::exists(log) && ReadFile(log).find(text) != std::string::npos;
        },
        timeout);
  }
  std::string Logs() const {
    return "--- host\n" + ReadFile(HostLog()) + ReadFile(home_.File("host.err")) + "--- viewer\n" +
           ReadFile(ViewerLog()) + ReadFile(home_.File("viewer.err"));
  }

  // The host plays on the server's default sink, the viewer on
  // "viewer_sink"; `env` is set last, over the session's environment.
  // An unattended session's token as the sessions read it (the broker here
  // checks none).
  static std::string UnattendedToken() {
    return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
           remoting::EncodeBase64Url(R"({"attended":false})") + "." +
           remoting::EncodeBase64Url("sig");
  }

  // Plays `tone` on `sink` as another program of the computer would (see
  // PlayAsProgram) and stops `on` 700 ms after it ended. What `on` recorded
  // and the longest the machine held a processor meanwhile; nothing when
  // the player failed or `on` recorded nothing (*error says which).
  struct Played {
    std::vector<float> recorded;
    double longest_hold_ms = 0;
  };
  std::optional<Played> PlayAndRecord(const std::string& sink, const std::vector<float>& tone,
                                      uint32_t player_latency_ms, MonitorCapture& on,
                                      std::string* error) {
    std::optional<ProcessorHoldWatch> holds;
    holds.emplace();
    if (!PlayAsProgram(pulse_, sink, tone, player_latency_ms, home_.path())) {
      *error = "the player failed: " + ReadFile(home_.File("pacat.err"));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    on.Stop();
    Played played;
    played.longest_hold_ms = holds->longest_ms();
    holds.reset();
    if (!on.ok()) {
      *error = "the sink's monitor was not recorded";
      return std::nullopt;
    }
    played.recorded = on.Samples();
    return played;
  }

  std::unique_ptr<Subprocess> StartSession(bool viewer, const std::string& token,
                                           const std::map<std::string, std::optional<std::string>>& env = {}) {
    SessionEnv session_env = pulse_.Env(viewer ? "viewer_sink" : "");
    for (const auto& [key, value] : env) session_env[key] = value;
    session_env.merge(SessionEnvironment(broker_, home_.path(),
                                         viewer ? viewer_display_.display() : host_display_.display()));
    return StartSessionProgram(viewer, std::move(session_env), home_, session_id_, token);
  }

  MosquittoBroker broker_;
  // Each on its own display: the host's screen stays still, rather than
  // showing the viewer's window of itself, which would keep both busy.
  XvfbDisplay viewer_display_;
  XvfbDisplay host_display_{640, 360};
  PulseServer pulse_;
  TempDir home_;
  std::string session_id_;

 private:
  const std::string name_;
};

}  // namespace velmora::test
