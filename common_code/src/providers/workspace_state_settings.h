// What the workspace notifiers take from outside the state layer: the
// preferences storage, the signed-in user, the engine's messenger (the
// native method channel and the installed-apps event channel) and the
// folder of the hosting state file. Set once at start-up, before
// the first use of the providers (tests set them before creating their
// container). UI loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/preferences/preferences.h"
#include "platform/state/provider.h"

namespace toolkit {
class Messenger;
}

namespace velmora::providers {

struct SignedInUser {
  // The signed-in user's id (the identity token's subject); none while
  // nobody is signed in. Called inside builds and operations.
  std::function<std::optional<std::string>(state::Ref&)> subject;
  // Refreshes the sign-in state and answers the current identity token
  // (none when there is none).
  std::function<state::Task<std::optional<std::string>>(state::Ref&)> identityToken;
};

struct WorkspaceStateSettings {
  // None: Preferences(Preferences::DefaultPath()), opened at first use.
  std::shared_ptr<preferences::Preferences> preferences;
  SignedInUser user;
  // The engine's messenger; must outlive the provider container. None: the
  // native calls fail ("Native channel not available") and no installed
  // apps are reported.
  toolkit::Messenger* messenger = nullptr;
  // Folder of "last.bin". Empty: DefaultHostIdFolder().
  std::string hostIdFolder;
};

void configureWorkspaceState(WorkspaceStateSettings settings);
const WorkspaceStateSettings& workspaceStateSettings();
preferences::Preferences& workspacePreferences();

// $XDG_STATE_HOME/Velmora (by default ~/.local/state/Velmora, from HOME or
// else the account's home folder): kept across cache clean-ups, unlike the
// cache folder. Empty when there is no home folder: there is no shared
// fallback.
std::string DefaultHostIdFolder();
// The configured folder of "last.bin", or the default.
std::string hostIdFolder();

}  // namespace velmora::providers
