// The desktop app's process: application object, delegate and main window.
#pragma once

#include "platform/toolkit/engine.h"

namespace desktop_app {

// Runs the app until its main window closes; returns the exit code.
int ApplicationMain(int argc, char** argv, toolkit::Engine::Entrypoint app);

}  // namespace desktop_app
