// velmora_demo_servers <folder>: the stand-ins of `scripts/demo app` on
// 127.0.0.1: the fake backend (HTTPS, a CA made for the run in <folder>)
// with a sample workspace, the fake identity server, and the update feed
// (HTTPS, the same CA), which offers nothing newer. Its first computer
// is this machine: with VELMORA_BROKER_URI and VELMORA_BROKER_CA_FILE set
// (the run's broker), the real background service is asked, through the
// desktop app's own client, to host it with that computer's host token, and
// every session the backend creates for it is published to the broker as the
// backend does (with the app's command as its launch target), so that the
// service starts the host session program, which starts the app. A session
// is recorded as finished once its host process has ended. The service and
// the host inherit this program's environment (display, sound).
//
// Prints the settings the app needs as NAME=value lines, then READY, and
// serves until its standard input closes; then stops hosting.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "common_code/src/screens/hosting/device_name.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"
#include "tests/support/fake_identity/fake_identity.h"
#include "tests/support/fake_update_host/fake_update_host.h"

namespace {

using velmora::test::Json;
using namespace std::chrono_literals;

constexpr char kWorkspace[] = "ws-demo";
constexpr char kThisComputer[] = "h-this";
constexpr char kOwnerName[] = "Dana Demo";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// This machine's name, as the app reads it to name a computer it sets up
// and to mark the computer of that name "(This computer)".
std::string MachineName() { return velmora::screens::ReadDeviceName().value_or("This computer"); }

// The run's broker: its port (from "ssl://localhost:<port>") and CA file.
struct Broker {
  int port = 0;
  std::string ca_file;
};

std::optional<Broker> RunBroker() {
  const std::string uri = Env("VELMORA_BROKER_URI");
  const std::string ca = Env("VELMORA_BROKER_CA_FILE");
  const std::string prefix = "ssl://localhost:";
  if (uri.rfind(prefix, 0) != 0 || ca.empty()) return std::nullopt;
  const std::string digits = uri.substr(prefix.size());
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int port = std::stoi(digits);
  if (port < 1 || port > 65535) return std::nullopt;
  return Broker{port, ca};
}

// The background service's log, where it names the process of each host
// session it starts.
std::string ServiceLogFile() {
  std::string state = Env("XDG_STATE_HOME");
  if (state.empty() && !Env("HOME").empty()) state = Env("HOME") + "/.local/state";
  return state.empty() ? std::string() : state + "/velmora/service.log";
}

// The ends of the host sessions this machine runs, as the backend learns
// them: each session's host process, as the service's log names it, is
// watched; when it has gone, the session is recorded as finished.
class SessionEnds {
 public:
  SessionEnds(velmora::test::FakeBackend& backend, std::string workspace)
      : backend_(backend), workspace_(std::move(workspace)), log_(ServiceLogFile()) {}

  // Called about once a second.
  void Poll() {
    ReadNewLines();
    for (auto it = running_.begin(); it != running_.end();) {
      if (kill(it->second, 0) == 0 || errno == EPERM) {
        ++it;
        continue;
      }
      if (backend_.EndSession(workspace_, it->first)) {
        std::fprintf(stderr, "Session %s ended\n", it->first.c_str());
      }
      it = running_.erase(it);
    }
  }

 private:
  void ReadNewLines() {
    if (log_.empty()) return;
    std::ifstream in(log_, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < offset_) offset_ = 0;  // rotated: a new file
    in.seekg(offset_);
    std::string line;
    static const std::regex kStarted(R"(Session (\S+) started as process (\d+))");
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read again next time
      offset_ += static_cast<std::streamoff>(line.size()) + 1;
      std::smatch match;
      if (std::regex_search(line, match, kStarted)) running_[match[1]] = std::stoi(match[2]);
    }
  }

  velmora::test::FakeBackend& backend_;
  std::string workspace_;
  std::string log_;
  std::streamoff offset_ = 0;
  std::map<std::string, pid_t> running_;
};

// Asks the background service to host this machine as `host_token`'s
// computer and waits until it listens for sessions.
bool StartHosting(discovery::VelmoraDiscoveryClient& client, const std::string& host_token) {
  std::promise<discovery::ResponseCode> started;
  client.startDiscovery(host_token, false, [&](discovery::ResponseCode code) { started.set_value(code); });
  if (started.get_future().get() != discovery::ResponseCode::kSuccess) return false;
  return velmora::test::WaitUntil(
      [&] {
        std::promise<discovery::StatusState> status;
        client.getDiscoveryStatus([&](discovery::ResponseCode, discovery::StatusState state, const std::string&) {
          status.set_value(state);
        });
        return status.get_future().get() == discovery::StatusState::kSubscribed;
      },
      30s);
}

void StopHosting(discovery::VelmoraDiscoveryClient& client) {
  std::promise<void> stopped;
  client.stopDiscovery([&](discovery::ResponseCode) { stopped.set_value(); });
  stopped.get_future().wait_for(15s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_demo_servers <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Standard output carries the settings only; the client's log goes to
  // standard error.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("demo_servers"));
  auto certs = velmora::test::MakeTestCertificates(folder);
  if (!certs) {
    std::fprintf(stderr, "cannot make the test certificates (openssl)\n");
    return 1;
  }
  velmora::test::FakeBackend backend({.cert_file = certs->cert_file, .key_file = certs->key_file});
  velmora::test::FakeIdentity identity;
  velmora::test::FakeUpdateHost updates({.cert_file = certs->cert_file, .key_file = certs->key_file});
  // The demo's app is the newest there is.
  updates.SetFeed(200, Json{{"versions", Json::array({{{"os", "linux"},
                                                      {"latest_version", "0.0.1"},
                                                      {"minimum_required_version", "0.0.1"},
                                                      {"url", updates.Url("/velmora.deb")}}})}}
                           .dump());
  if (!backend.running() || !identity.running() || !updates.running()) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }
  identity.SetClaims({{"sub", "demo-user"}, {"name", kOwnerName}, {"email", "dana@example.test"}});
  backend.SetCaller({{"name", kOwnerName}, {"email", "dana@example.test"}});
  const std::string ws = backend.AddWorkspace({{"id", kWorkspace}, {"name", "Demo Studio"}});
  // The signed-in member owns the workspace and holds every right in it.
  backend.SetPermissions(ws, {{"isOwner", true},
                              {"workspaceId", ws},
                              {"workspaceName", "Demo Studio"},
                              {"memberId", "m-dana"},
                              {"memberName", kOwnerName},
                              {"canInviteMembers", true},
                              {"canDeleteMembers", true},
                              {"canCreateHosts", true},
                              {"canManageApps", true}});
  Json rights = {{"canConnect", true}, {"canConnectUnattended", true}, {"canEdit", true},
                 {"canEditAccess", true}, {"canDeploy", true},          {"canDelete", true},
                 {"isHostOwner", true}};
  // The host token is the shape the backend's token endpoint hands out.
  const std::string host_token = velmora::test::FakeSignedToken({{"host_id", kThisComputer}}, "ZGVtbw");
  Json here = {{"id", kThisComputer}, {"name", MachineName()}, {"online", true}, {"active", true},
               {"token", host_token}};
  Json couch = {{"id", "h-couch"}, {"name", "Living-room PC"}, {"online", false}, {"active", true}};
  here.update(rights);
  couch.update(rights);
  backend.AddHost(ws, here);
  backend.AddHost(ws, couch);
  // The sample apps start nothing of their own (this machine has no such
  // programs): a session of any of them shows the whole display. An app the
  // user adds carries its command, which the host starts.
  const std::string desktop = backend.AddApp(ws, {{"id", "a-desktop"}, {"name", "Desktop"}});
  const std::string editor = backend.AddApp(ws, {{"id", "a-editor"}, {"name", "Photo Editor"}});
  const std::string game = backend.AddApp(ws, {{"id", "a-racer"}, {"name", "Night Racer"}});
  backend.AttachApp(ws, kThisComputer, desktop);
  backend.AttachApp(ws, kThisComputer, editor);
  backend.AttachApp(ws, "h-couch", game);
  backend.AddMember(ws, {{"id", "m-dana"}, {"name", kOwnerName}, {"email", "dana@example.test"},
                         {"isOwner", true}, {"isMyself", true},
                         {"roles", Json::array({"Contributor", "MemberManager"})}});
  backend.AddMember(ws, {{"id", "m-lee"}, {"name", "Lee Guest"}, {"email", "lee@example.test"},
                         {"roles", Json::array({"Contributor"})}});
  backend.GrantAccess(ws, kThisComputer, "m-lee", {{"canConnect", true}});

  // This machine as the workspace's first computer.
  const auto broker = RunBroker();
  std::unique_ptr<discovery::VelmoraDiscoveryClient> service;
  if (broker) {
    // Unattended sessions: the owner connecting to their own computers,
    // whichever of them this machine hosts as (a computer added in the
    // app included). The backend refuses a session on an offline computer,
    // so a session here is one for the computer the service hosts; its
    // notice goes to that computer's topic.
    backend.OnSessionCreated([&](Json& session, const Json& app) {
      session["token"] = velmora::test::FakeSignedToken(
          {{"attended", false}, {"member_name", kOwnerName}, {"session", session.value("id", "")}}, "ZGVtbw");
      if (velmora::test::PublishSessionNotice(broker->port, broker->ca_file, folder, session,
                                              velmora::test::SessionNotice(session, app))) {
        std::fprintf(stderr, "Session %s published to this computer\n", session.value("id", "").c_str());
      } else {
        std::fprintf(stderr, "the session notice could not be published\n");
      }
    });
    service = std::make_unique<discovery::VelmoraDiscoveryClient>();
    if (!StartHosting(*service, host_token)) {
      std::fprintf(stderr, "the background service did not start hosting\n");
      StopHosting(*service);
      return 1;
    }
  }

  std::cout << "VELMORA_BACKEND_URL=" << backend.base_url() << "\n"
            << "VELMORA_BACKEND_CA_FILE=" << certs->ca_file << "\n"
            << "VELMORA_IDENTITY_URL=" << identity.base_url() << "\n"
            << "VELMORA_UPDATE_URL=" << updates.base_url() << "\n"
            << "VELMORA_UPDATE_CA_FILE=" << certs->ca_file << "\n"
            << "VELMORA_DEMO_HOST_ID=" << (broker ? kThisComputer : "") << "\n"
            << "READY" << std::endl;
  // This machine's computers are online while the service hosts them, as
  // the backend sees them come and go on the broker.
  std::atomic<bool> serving{true};
  std::thread presence;
  SessionEnds ends(backend, ws);
  if (service) {
    presence = std::thread([&] {
      while (serving) {
        ends.Poll();
        std::promise<std::pair<discovery::StatusState, std::string>> status;
        service->getDiscoveryStatus([&](discovery::ResponseCode, discovery::StatusState state, const std::string& id) {
          status.set_value({state, id});
        });
        const auto [state, hosted] = status.get_future().get();
        for (const Json& host : backend.Hosts(ws)) {
          const std::string id = host.value("id", "");
          if (id == "h-couch") continue;  // another machine, offline in the demo
          backend.SetHostOnline(ws, id, state != discovery::StatusState::kStopped && id == hosted);
        }
        for (int i = 0; i < 10 && serving; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  serving = false;
  if (presence.joinable()) presence.join();
  if (service) StopHosting(*service);
  return 0;
}
