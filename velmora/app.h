// The interface library's entry point, run by the engine of the desktop
// app's main window.
#pragma once

#include "platform/toolkit/engine.h"

namespace velmora {

// Interface thread, once. Builds the root view and shows the window.
void RunApp(toolkit::Engine& engine);

}  // namespace velmora
