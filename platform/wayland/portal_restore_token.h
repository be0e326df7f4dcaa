// The desktop portal's restore token, kept between sessions in the host's
// private folder: one file, readable by this user only (0600), replaced
// whole (written beside it, then renamed over it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/remote_desktop_session.h"

namespace wayland {

inline constexpr char kRestoreTokenFile[] = "portal_restore_token";

class RestoreTokenStore {
 public:
  // `folder`: the host's private folder.
  explicit RestoreTokenStore(std::string folder);

  // The stored token; nothing when there is none, or when the file is not a
  // plain file of ours, is readable by others, or holds anything but one
  // short line of printable ASCII (then it is dropped).
  std::optional<std::string> Load() const;
  // Replaces the stored token. False (with `error` set) when it cannot be
  // written; the earlier token then stays as it was.
  bool Save(const std::string& token, std::string* error) const;
  // Removes the stored token (none there is fine).
  void Drop() const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Prepares a portal session with the stored token (CreatePortalSession). A
// token that spoils the preparing is dropped, with a line for the log in
// `note`, and the session prepared without it. `sent_token` tells whether
// the session went out with one (to hand to KeepRestoreToken after Start).
std::unique_ptr<PortalRemoteDesktop> CreatePortalSessionWithStoredToken(
    const RestoreTokenStore& store, const SessionOptions& options, bool* sent_token,
    std::string* note, std::string* error);

// After a portal session's start: keeps the token the portal handed (each
// token serves once; the portal hands a new one at every start it allows),
// and drops the one we sent when none came back for it (the portal refused
// it, or the session did not start). A line for the log, empty when there is
// nothing to say.
std::string KeepRestoreToken(const RestoreTokenStore& store, bool sent, PortalAnswer answer,
                             const std::string& handed);

// Whether `token` may be stored and sent: 1 to 512 printable ASCII bytes.
bool IsUsableRestoreToken(const std::string& token);

}  // namespace wayland
