/*
 * Makes folders and decides whether one may be used. MakePrivateFolder tries mkdir first and
 * inspects afterwards, so the check covers whatever is at the path, new or old.
 * PrivateTemporaryFolder builds its path and relies on that check, while MakeMissingFolders only
 * creates.
 */
#include "platform/private_folder/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace velmora::platform {

bool MakeMissingFolders(const std::string& path, std::string* failed) {
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    // For "/a/b" this tries "/", "/a" and "/a/b" in turn; EEXIST lets the parts already there
    // pass.
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      if (failed) *failed = made.string();
      return false;
    }
  }
  return true;
}

std::optional<std::string> NotPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fmt::format("it cannot be read ({})", std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return std::string("it is a link");
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  if (st.st_uid != geteuid()) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  // A single bit for group or others is enough to refuse: 0710 & 0077 is 0010.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    return fmt::format("other users may reach into it (mode {:04o})", st.st_mode & 07777);
  }
  return std::nullopt;
}

bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    spdlog::error("Cannot make the folder {}: {}", path, std::strerror(errno));
    return false;
  }
  if (auto reason = NotPrivateFolder(path)) {
    spdlog::error("Refusing the folder {}: {}; it is not this user's own private folder", path, *reason);
    return false;
  }
  return true;
}

std::string PrivateTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // With TMPDIR "/var/tmp//" and uid 1000 this gives "/var/tmp/velmora-1000".
  const std::string folder = fmt::format("{}/velmora-{}", base, geteuid());
  return MakePrivateFolder(folder) ? folder : std::string();
}

}  // namespace velmora::platform
