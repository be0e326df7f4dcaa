// Registers the toolkit plug-ins that the interface uses, in a fixed order.
#pragma once

#include "platform/toolkit/engine.h"

namespace desktop_app {

void RegisterGeneratedPlugins(toolkit::ViewController* registry);

}  // namespace desktop_app
