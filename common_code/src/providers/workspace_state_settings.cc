/*
 * Holds the process-wide settings of the workspace notifiers and fills in defaults for what was
 * left unset. All accessors share one object, so preferences opened on first use are the same ones
 * for every later caller, until configureWorkspaceState replaces the whole set.
 */
#include "common_code/src/providers/workspace_state_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace velmora::providers {
namespace {

WorkspaceStateSettings& configured() {
  // Created at the first call, so it does not depend on the order in which other globals are set
  // up.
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
  // An empty or relative value is passed over; /data/state gives /data/state/Velmora.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    // Without HOME, the account's home folder; never a shared folder such
    // as the temporary one, where another user could place the file first.
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r answers 0 with a null result when the account has no entry, so both are checked.
    // The strings of entry point into buffer, which must outlive their use.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
      return {};
    }
    base = std::filesystem::path(found->pw_dir) / ".local" / "state";
  }
  return (base / "Velmora").string();
}

std::string hostIdFolder() {
  const auto& folder = configured().hostIdFolder;
  return folder.empty() ? DefaultHostIdFolder() : folder;
}

}  // namespace velmora::providers
