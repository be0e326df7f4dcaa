// What the workspace notifiers take from outside the state layer: the
// preferences storage and the signed-in user. Set once at start-up, before
// the first use of the providers (tests set them before creating their
// container). UI loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/preferences/preferences.h"
#include "platform/state/provider.h"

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
};

void configureWorkspaceState(WorkspaceStateSettings settings);
const WorkspaceStateSettings& workspaceStateSettings();
preferences::Preferences& workspacePreferences();

}  // namespace velmora::providers
