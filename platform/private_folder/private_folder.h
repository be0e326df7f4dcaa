// Folders of this user's own where another local user could otherwise have
// been first: the fallbacks in the temporary folder that are used when HOME
// or XDG_RUNTIME_DIR is unset. A folder is used only when it is no link,
// belongs to this user and nobody else may reach into it (mode 0700 where it
// is made here); any other is refused, with the reason in the log.
#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

// Why `path` is not a private folder of this user's (checked with lstat,
// links not followed); nothing when it is one.
std::optional<std::string> NotPrivateFolder(const std::string& path);

// Makes `path` with mode 0700 unless something is there, then checks it.
// False, after an error line that says why, when the folder is not this
// user's own and private.
bool MakePrivateFolder(const std::string& path);

// Makes each missing folder of `path`, from the top down, with mode 0700
// (as the XDG rules ask of the folders they make). False at the first that
// cannot be made, with errno set and that folder's path in *failed.
bool MakeMissingFolders(const std::string& path, std::string* failed = nullptr);

// "$TMPDIR/velmora-<uid>" ("/tmp/..." when TMPDIR is unset or relative),
// made private; empty when it cannot be made or is refused (logged).
std::string PrivateTemporaryFolder();

}  // namespace velmora::platform
