/*
 * Keeps one restore token in a file between portal sessions and decides when it is sent, replaced
 * or dropped. A session is prepared with whatever Load accepts, and once more without a token if
 * that fails. After its start, KeepRestoreToken either saves the token handed back or drops the
 * one that was sent. The same form check guards both reading and writing, and the file on disk is
 * the only state shared between the steps.
 */
#include "platform/wayland/portal_restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace wayland {
namespace {

constexpr size_t kMaxTokenBytes = 512;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The range 0x21 to 0x7e leaves out the space and all control characters. A byte above 0x7f fails
// whether char is signed (negative, below 0x21) or unsigned (above 0x7e).
bool IsUsableRestoreToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (const char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

RestoreTokenStore::RestoreTokenStore(std::string folder)
    : path_((std::filesystem::path(std::move(folder)) / kRestoreTokenFile).string()) {}

std::optional<std::string> RestoreTokenStore::Load() const {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
  // FIFO. The checks then run on the open descriptor, so they concern the very file that is read.
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string token;
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                (info.st_mode & 077) == 0 && info.st_size <= static_cast<off_t>(kMaxTokenBytes + 1);
  if (usable) {
    // One byte more than the largest size allowed above (513, a token and its newline). A file
    // that grew after fstat then yields 514 bytes and fails the length check.
    char buffer[kMaxTokenBytes + 2];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    usable = n > 0;
    if (usable) token.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (usable && !token.empty() && token.back() == '\n') token.pop_back();
  if (!usable || !IsUsableRestoreToken(token)) {
    // Not ours, or damaged: never sent, and out of the way of the next one.
    Drop();
    return std::nullopt;
  }
  return token;
}

bool RestoreTokenStore::Save(const std::string& token, std::string* error) const {
  if (!IsUsableRestoreToken(token)) {
    *error = "the portal's restore token is not of a form that can be kept";
    return false;
  }
  const std::string temp = path_ + ".new";
  // A file left by an interrupted Save would make O_EXCL fail.
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Errno(("cannot write " + temp).c_str());
    return false;
  }
  const std::string line = token + "\n";
  // The umask can take bits away from the mode given to open, so it is set again. The data is
  // synced before the rename, so the final name does not come to stand for unwritten content.
  bool ok = fchmod(fd, 0600) == 0 &&
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            fsync(fd) == 0;
  if (!ok) *error = Errno(("cannot write " + temp).c_str());
  close(fd);
  if (ok && rename(temp.c_str(), path_.c_str()) != 0) {
    *error = Errno(("cannot replace " + path_).c_str());
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

void RestoreTokenStore::Drop() const { unlink(path_.c_str()); }

std::unique_ptr<PortalRemoteDesktop> CreatePortalSessionWithStoredToken(
    const RestoreTokenStore& store, const SessionOptions& options, bool* sent_token,
    std::string* note, std::string* error) {
  PortalOptions portal_options;
  portal_options.session = options;
  portal_options.restore_token = store.Load().value_or("");
  std::unique_ptr<PortalRemoteDesktop> session = CreatePortalSession(portal_options, error);
  // Only a failure with a token is worth a second try; without one the error goes straight to the
  // caller.
  if (!session && !portal_options.restore_token.empty()) {
    *note = "The desktop portal failed with the restore token of an earlier session (" + *error +
            "): dropped, trying without";
    store.Drop();
    portal_options.restore_token.clear();
    session = CreatePortalSession(portal_options, error);
  }
  *sent_token = session && session->persists() && !portal_options.restore_token.empty();
  return session;
}

std::string KeepRestoreToken(const RestoreTokenStore& store, bool sent, PortalAnswer answer,
                             const std::string& handed) {
  // A token handed back replaces the old one whether or not one was sent. Without one, a stored
  // token that was not sent stays.
  if (answer == PortalAnswer::kStarted && !handed.empty()) {
    std::string error;
    if (!store.Save(handed, &error)) return "The desktop's restore token is not kept: " + error;
    return "The desktop's restore token is kept for the next session";
  }
  if (!sent) return "";
  store.Drop();
  return "The desktop did not take the restore token of an earlier session: dropped";
}

}  // namespace wayland
