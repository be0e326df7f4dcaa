// velmora_service: the per-user background service. Answers the desktop
// app's start, stop and status requests on "com.velmora.service.xpc" and,
// while hosting, starts the session program in host mode for every session
// notice from the broker. With auto-start on, the host token is kept in the
// Secret Service and hosting resumes whenever the service starts (at login,
// through the user unit or the autostart entry). Ends after a stop request,
// or on SIGTERM/SIGINT.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "apps/background_service/background_service.h"
#include "apps/background_service/host_process.h"
#include "apps/background_service/mqtt_session_source.h"
#include "platform/private_folder/private_folder.h"
#include "platform/securestorage/secure_storage.h"
#include "platform/local_ipc/local_ipc.h"
#include "platform/user_service_systemd/user_service.h"
#include "process_launcher/osx/process_launcher_osx.h"
#include "remoting/src/remoting_impl/signaling_channel/broker_settings.h"
#include "sdks/discovery/osx/velmora_discovery_client.h"

namespace {

// The session program: VELMORA_SESSION_PROGRAM, or velmora_session beside
// this executable.
std::string SessionProgram() {
  if (const char* path = std::getenv("VELMORA_SESSION_PROGRAM"); path && *path) return path;
  return process_launcher::ProcessLauncherOSX::MainExecutableDirectory() + "/velmora_session";
}

// The log file: $XDG_STATE_HOME/velmora/service.log (~/.local/state/...);
// empty when neither that variable nor HOME is set.
std::string LogFile() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  velmora::platform::MakeMissingFolders(state + "/velmora");
  return state + "/velmora/service.log";
}

}  // namespace

int main() {
  // To standard error (the journal under systemd) and to a small rotating file.
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  if (const std::string file = LogFile(); !file.empty()) {
    try {
      // For this user only, each file as it is opened.
      spdlog::file_event_handlers private_files;
      private_files.after_open = [](const spdlog::filename_t&, std::FILE* f) { fchmod(fileno(f), 0600); };
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, 1024 * 1024, 3, false, private_files));
    } catch (const spdlog::spdlog_ex&) {
    }
  }
  auto logger = std::make_shared<spdlog::logger>("service", sinks.begin(), sinks.end());
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v");
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Outlives the service below, which ends every host session first; a
  // host session also ends when this process ends in any other way. Each
  // session starts into the desktop session the user manager knows at
  // that time (imported at "Start hosting"), Wayland or X11.
  background_service::HostProcessStarter host_processes(
      SessionProgram(), velmora::user_service::DesktopSessionEnvironment);
  background_service::SessionStarter starter = [&host_processes](const std::vector<std::string>& items) {
    std::string error;
    // Host mode: no "--client". The session ends by itself with its
    // session, or when hosting stops.
    const pid_t pid = host_processes.Start(items, &error);
    if (pid < 0) {
      spdlog::error("Cannot start the session program: {}", error);
      return background_service::HostSession();
    }
    spdlog::info("Session {} started as process {}", items[0], pid);
    // Reaped as soon as it exits. The waiter first sees the exit without
    // reaping, so that a signal sent under the same lock never reaches a
    // process that has reused the id.
    struct Child {
      std::mutex mutex;
      bool ended = false;
    };
    auto child = std::make_shared<Child>();
    std::thread([pid, child] {
      siginfo_t info{};
      while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      std::lock_guard lock(child->mutex);
      child->ended = true;
      waitpid(pid, nullptr, 0);
    }).detach();
    return background_service::HostSession{[child] {
                                             std::lock_guard lock(child->mutex);
                                             return !child->ended;
                                           },
                                           [child, pid](int signal) {
                                             std::lock_guard lock(child->mutex);
                                             if (!child->ended) kill(pid, signal);
                                           }};
  };
  // The host token for auto-start is kept only in the Secret Service; where
  // none answers nothing is kept, and hosting never resumes by itself.
  background_service::BackgroundService service(
      std::make_unique<background_service::MqttSessionSource>(remoting::BrokerAddress()), starter,
      []() -> std::shared_ptr<velmora::platform::SecureStorage> {
        if (!velmora::platform::SecretServiceAvailable()) return nullptr;
        return velmora::platform::CreateSecretServiceStorage();
      });

  auto queue = velmora::local_ipc::DispatchQueue::CreateConcurrent("service-queue");
  std::string error;
  auto listener = velmora::local_ipc::Listener::CreateMachService(discovery::kServiceMachName, queue, &error);
  if (!listener) {
    spdlog::error("Cannot serve {}: {}", discovery::kServiceMachName, error);
    return 1;
  }
  // The service ends once a stop has been answered and no start came
  // after it: a start that follows a stop at once (hosting switched to
  // another computer) keeps this process hosting instead of reaching it
  // just before it exits. Requests and that decision take turns.
  std::mutex requests;
  bool closing = false;
  listener->SetRequestHandler([&](const velmora::local_ipc::Dictionary& request, velmora::local_ipc::Listener::Reply reply) {
    const std::string* bytes = request.GetData("request");
    velmora::local_ipc::Dictionary answer;
    // Answered under the same turn: a stop's answer is written before the
    // loop below can see the stop and close the socket.
    std::lock_guard lock(requests);
    if (bytes && !closing) {
      if (auto response = service.Handle(*bytes)) answer.SetData("response", *response);
    }
    reply(answer);
  });
  // Queued before the first request can arrive; a request that is answered
  // before the token has been read takes precedence.
  service.ResumeHosting();
  listener->Resume();
  spdlog::info("Serving {}", listener->path());

  for (;;) {
    timespec slice{0, 100 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &slice) > 0) break;
    std::lock_guard lock(requests);
    if (service.stop_requested()) {
      closing = true;
      break;
    }
  }
  spdlog::info("Service exiting");
  listener.reset();
  return 0;
}
