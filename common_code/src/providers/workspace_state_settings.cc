#include "common_code/src/providers/workspace_state_settings.h"

namespace velmora::providers {
namespace {

WorkspaceStateSettings& configured() {
  static WorkspaceStateSettings settings;
  return settings;
}

}  // namespace

void configureWorkspaceState(WorkspaceStateSettings settings) { configured() = std::move(settings); }

const WorkspaceStateSettings& workspaceStateSettings() { return configured(); }

preferences::Preferences& workspacePreferences() {
  auto& settings = configured();
  if (!settings.preferences) {
    settings.preferences =
        std::make_shared<preferences::Preferences>(preferences::Preferences::DefaultPath());
  }
  return *settings.preferences;
}

}  // namespace velmora::providers
