#pragma once

namespace velmora::screens {

// Registers this group's screens and dialogs with the navigator.
void RegisterWorkspaceScreens();

}  // namespace velmora::screens
