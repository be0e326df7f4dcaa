/*
 * Keeps preferences as one JSON object in memory and mirrors it to a file. The constructor loads
 * the file once; from then on the getters read memory alone. Each change goes into memory first
 * and then rewrites the whole file through a temporary one, so a reader finds either the old text
 * or the new. There is no lock here, so callers sharing an object across threads must serialise
 * their calls.
 */
#include "platform/preferences/preferences.h"

#include "platform/private_folder/private_folder.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::preferences {
namespace {

using Json = nlohmann::ordered_json;

// A write may take fewer bytes than asked: of 10 bytes it might take 4, and the next round then
// asks for the remaining 6. An interrupted call is retried; on any other failure errno is left for
// the caller to report.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string Preferences::DefaultPath() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is passed over and HOME tried next; HOME=/home/u gives
  // /home/u/.config/Velmora/preferences.json.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // Without a home: a folder of this user's own in the temporary folder,
    // never one another user may have made there first.
    const std::string own = platform::PrivateTemporaryFolder();
    if (own.empty()) {
      spdlog::error("No folder for the preferences file: preferences are kept for this run only");
      return {};
    }
    base = own;
  }
  return (base / "Velmora" / "preferences.json").string();
}

Preferences::Preferences(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;  // kept in memory only
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // first start: nothing stored
  std::stringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    spdlog::warn("Preferences file {} is damaged; starting from defaults", path_);
    return;
  }
  values_ = std::move(parsed);
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One item that is not a string rejects the whole list, so no caller gets a shortened one.
std::optional<std::vector<std::string>> Preferences::getStringList(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A missing key and a stored JSON null both come back as null.
Json Preferences::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? Json() : *it;
}

bool Preferences::setString(const std::string& key, const std::string& value) {
  return set(key, Json(value));
}

bool Preferences::setStringList(const std::string& key, const std::vector<std::string>& value) {
  return set(key, Json(value));
}

// False means only that the file was not updated: the new value stays in memory and the getters
// return it.
bool Preferences::set(const std::string& key, Json value) {
  values_[key] = std::move(value);
  return write();
}

bool Preferences::remove(const std::string& key) {
  values_.erase(key);
  return write();
}

bool Preferences::write() const {
  namespace fs = std::filesystem;
  if (path_.empty()) return false;  // no file: DefaultPath said why
  const fs::path target(path_);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    spdlog::error("Cannot write preferences file {}: {}", temp, std::strerror(errno));
    return false;
  }
  // The data is synced before the rename, so that a crash cannot leave the final name on unwritten
  // contents.
  const bool ok = WriteAll(fd, values_.dump(2) + "\n") && ::fsync(fd) == 0;
  // Saved because close may overwrite errno; a failed rename sets its own afterwards.
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
    spdlog::error("Cannot write preferences file {}: {}", path_, std::strerror(ok ? errno : saved));
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace velmora::preferences
