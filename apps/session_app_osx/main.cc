// velmora_session: runs one remote session as the host, or with "--client"
// as the viewer. Session parameters arrive on standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "apps/session_app_osx/app_delegate.h"
#include "apps/session_app_osx/host_backing.h"
#include "apps/session_app_osx/session_startup.h"
#include "apps/session_app_osx/webrtc_log_output.h"
#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/termination_signals.h"
#include "platform/window_x11/window.h"
#include "platform/crashreport/crash_report.h"
#include "remoting/remoting_factory.h"
#include "remoting/src/remoting_impl/signaling_channel/broker_settings.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "velmora_session: %s\n", message.c_str());
  return 1;
}

void RunHost(const std::string& broker_address, const std::string& local_storage_root) {
  // The desktop's backing first: the session core takes the capture, input
  // and clipboard that it installs. It ends after the core, which ends the
  // compositor's session with it.
  session_app::HostBacking backing(session_app::DesktopHostBackingSystem(local_storage_root),
                                   [](const std::string& line) {
    spdlog::warn("{}", line);
    window_x11::MainLoop::Shared().PostTask([] { window_x11::MainLoop::Shared().Terminate(); });
  });
  // No window and no menu: the host runs only the main loop.
  std::unique_ptr<remoting::RemotingInterface> remoting =
      remoting::RemotingFactory::CreateRemoting(true, local_storage_root);
  // Any thread; ends the program from the main loop.
  remoting->SetDestroyRequestedCallback([] {
    window_x11::MainLoop::Shared().PostTask([] { window_x11::MainLoop::Shared().Terminate(); });
  });
  // Stopping hosting (the service's SIGTERM), Ctrl+C or a closed terminal
  // end the session as its own end does: the loop returns and the core
  // closes, telling the viewer.
  if (!window_x11::HandleTerminationSignals(&window_x11::MainLoop::Shared(), [](int signal) {
        spdlog::info("Ending on signal: {}", strsignal(signal));
        window_x11::MainLoop::Shared().Terminate();
      })) {
    spdlog::error("Termination signals not handled: {}", std::strerror(errno));
  }
  // A desktop that asks its user is asked once the session may start.
  if (backing.kind() == session_app::HostBacking::Kind::kPortalWayland) {
    remoting->SetDesktopConsent([&backing](bool attended, std::chrono::milliseconds timeout,
                                           remoting::RemotingInterface::DesktopConsentAnswer answer) {
      backing.AskDesktop(attended, timeout, std::move(answer));
    });
  }
  remoting->ConnectFromArgs(broker_address);
  window_x11::MainLoop::Shared().Run();
  remoting.reset();
}

void RunViewer(const std::string& broker_address, const std::string& local_storage_root) {
  // The session window and its view appear once launching has finished;
  // the application ends when that window closes.
  session_app::AppDelegate delegate(local_storage_root, broker_address);
  window_x11::Application::Shared().SetDelegate(&delegate);
  window_x11::Application::Shared().ActivateIgnoringOtherApps(true);
  window_x11::Application::Shared().Run();
  window_x11::Application::Shared().SetDelegate(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool viewer = session_app::IsViewer(argc, argv);

  std::string error;
  std::optional<std::string> root = session_app::StorageRoot(&error);
  if (!root) return Fail(error);
  if (!session_app::CreateFolder(*root, &error)) return Fail(error);
  const std::string database =
      (std::filesystem::path(*root) / session_app::kCrashDatabaseFolder).string();
  if (!session_app::CreateFolder(database, &error)) return Fail(error);

  const std::string log_path =
      (std::filesystem::path(*root) /
       (viewer ? session_app::kClientLogFile : session_app::kHostLogFile))
          .string();
  crashreport::Init(session_app::CrashReporterOptions(*root, log_path));
  if (!session_app::InstallSessionLogger(log_path, &error)) return Fail(error);
  session_app::KeepWebRtcLinesOffTheConsole();
  spdlog::info(session_app::kRunSeparator);

  const std::string broker_address = remoting::BrokerAddress();
  if (viewer) {
    RunViewer(broker_address, *root);
  } else {
    RunHost(broker_address, *root);
  }

  spdlog::info("GetMessage 0");
  spdlog::shutdown();
  crashreport::Close();
  return 0;
}
