// What the interface starts before its root view: the log file and the
// console log, crash reporting, the sign-in service and the sign-in and
// workspace state's hooks; and the links the app was started with.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "platform/state/executor.h"

namespace velmora::platform {
class SecureStorage;
class UrlLauncher;
}  // namespace velmora::platform

namespace velmora::app {
class MainApp;
}

namespace velmora::shared_main {

struct Services {
  state::Executor* executor = nullptr;
  std::shared_ptr<platform::SecureStorage> storage;
  std::shared_ptr<platform::UrlLauncher> launcher;
  std::string log_folder;
  std::function<void()> bring_to_front;
};

// Interface thread, once per engine.
void StartServices(const Services& services);

// Hands the links of the command line to the root, then every link that a
// later start of the app passes on.
void HandleLaunchLinks(app::MainApp& main_app, const QStringList& arguments);
// The root is going: later links wait for the next one.
void StopLinks();

}  // namespace velmora::shared_main
