#include "common_code/src/providers/workspace_state_settings.h"

#include <cstdlib>
#include <filesystem>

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

std::string DefaultHostIdFolder() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return (base / "Velmora").string();
}

std::string hostIdFolder() {
  const auto& folder = configured().hostIdFolder;
  return folder.empty() ? DefaultHostIdFolder() : folder;
}

}  // namespace velmora::providers
