// The interface's preferences storage: one JSON object in one file under the
// XDG config folder ($XDG_CONFIG_HOME/Velmora/preferences.json, by default
// ~/.config/Velmora/preferences.json).
//
// Every change is written at once and atomically (a temporary file beside
// it, flushed to disk, then renamed over it), so a crash leaves the old or
// the new file, never a mix. A file that cannot be read or parsed gives the
// defaults (nothing stored) and one log line; it is replaced at the next
// write. Values of another type than asked for read as absent.
//
// UI loop only; not thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmora::preferences {

class Preferences {
 public:
  // Reads `path` now (a missing file is an empty store). An empty path keeps
  // the values in memory only: nothing is read, every write answers false.
  explicit Preferences(std::string path);

  // The file of the signed-in desktop user. Without a home folder it lies
  // in this user's private folder in the temporary folder; empty (logged)
  // when that folder is refused.
  static std::string DefaultPath();

  const std::string& path() const { return path_; }

  std::optional<std::string> getString(const std::string& key) const;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;
  // A JSON value as stored (null when absent), for structured entries.
  nlohmann::ordered_json get(const std::string& key) const;

  // Each answers whether the file was written; the value is kept in memory
  // either way.
  bool setString(const std::string& key, const std::string& value);
  bool setStringList(const std::string& key, const std::vector<std::string>& value);
  bool set(const std::string& key, nlohmann::ordered_json value);
  bool remove(const std::string& key);

 private:
  bool write() const;

  std::string path_;
  nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
};

}  // namespace velmora::preferences
