// The interface library's entry point, run by the engine of the desktop
// app's main window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/engine.h"

namespace velmora::platform {
class SecureStorage;
class UrlLauncher;
}  // namespace velmora::platform

namespace velmora::state {
class ProviderContainer;
}

namespace velmora::app {
class MainApp;
}

namespace velmora {

// What start-up may be given instead of the system's own (tests, demo).
struct AppOptions {
  std::shared_ptr<platform::SecureStorage> storage;
  std::shared_ptr<platform::UrlLauncher> launcher;
  // Where "app.log" goes; empty: the application cache folder.
  std::string log_folder;
  // The command line's arguments after the program (links); none: the
  // application's own.
  std::optional<std::vector<std::string>> arguments;
};

// Interface thread, once. Prepares the window, starts the log file and
// crash reporting, wires the sign-in and workspace state, builds the root
// view and shows the window.
void RunApp(toolkit::Engine& engine);
toolkit::Engine::Entrypoint AppEntrypoint(AppOptions options);

// The running interface (null before RunApp and after the engine went).
app::MainApp* CurrentMainApp();
state::ProviderContainer* CurrentContainer();

}  // namespace velmora
