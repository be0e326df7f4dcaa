/*
 * Turns a Steam folder into OnParsed calls by searching lines of text, without building a tree of
 * the key-value format. Parse chains the steps: library paths, then sorted manifest paths, then a
 * name and app id from each manifest, with FindQuotedValue doing the matching. What cannot be read
 * is passed over without an error. After construction only the atomic running_ changes, linking
 * Cancel on one thread to the loop in Parse on another.
 */
#include "apps/gamelist_plugin/steam_parser.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "apps/gamelist_plugin/bounded_file.h"

namespace gamelist {

namespace fs = std::filesystem;

ParserObserver::~ParserObserver() = default;

std::string SteamImageServer() {
  const char* value = std::getenv("VELMORA_STEAM_IMAGE_URL");
  // A variable that is set but empty counts as unset; the null test must come first, as *value
  // would otherwise read through a null pointer.
  return value && *value ? value : kDefaultSteamImageServer;
}

namespace {

// White space as the ECMAScript "\s" class has it in the C locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string> FindQuotedValue(std::string_view line, std::string_view key) {
  std::string quoted_key;
  quoted_key.reserve(key.size() + 2);
  quoted_key.append("\"").append(key).append("\"");
  size_t from = 0;
  while (true) {
    size_t at = line.find(quoted_key, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = at + quoted_key.size();
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    if (pos < line.size() && line[pos] == '"') {
      size_t end = line.find('"', pos + 1);
      if (end == std::string_view::npos) return std::nullopt;  // no later match can close
      if (end > pos + 1) return std::string(line.substr(pos + 1, end - pos - 1));
    }
    // Resume one character on, not after the whole key, because a key's closing quote may open the
    // next one: in `"path"path" "v"` the match at 0 fails, and the one at 5 yields v.
    from = at + 1;
  }
}

SteamParser::SteamParser(std::string image_server) : image_server_(std::move(image_server)) {}

std::vector<std::string> SteamParser::GetSteamLibraryFolders(const std::string& steam_folder) {
  std::vector<std::string> folders;
  auto text = ReadRegularFile(steam_folder + "/config/libraryfolders.vdf");
  if (!text) return folders;
  ForEachLine(*text, [&](std::string_view line) {
    if (line.find("path") == std::string_view::npos) return true;
    if (auto path = FindQuotedValue(line, "path")) folders.push_back(std::move(*path));
    return true;
  });
  return folders;
}

std::vector<std::string> SteamParser::GetAppManifests(
    const std::vector<std::string>& library_folders) {
  std::vector<std::string> manifests;
  for (const std::string& library : library_folders) {
    std::error_code ec;
    fs::path apps = fs::path(library) / "steamapps";
    if (!fs::is_directory(apps, ec) || ec) continue;
    fs::directory_iterator it(apps, ec);
    if (ec) continue;  // exists but cannot be listed
    // Name order within a library, so reports come in a stable order.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    // Paths compare as text, not by number, so appmanifest_1000.acf sorts before
    // appmanifest_570.acf.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
      std::error_code status_ec;
      // The status follows symbolic links: a link to a regular file is kept, while a dangling link
      // or a folder is dropped.
      if (!fs::is_regular_file(path, status_ec) || status_ec) continue;
      std::string name = path.filename().string();
      size_t acf = name.find(".acf");
      // The first ".acf" must also end the name: in appmanifest_440.acf.bak it is at 15, and 15 +
      // 4 is not 23.
      if (name.rfind("appmanifest", 0) == 0 && acf != std::string::npos &&
          acf + 4 == name.size()) {
        manifests.push_back(path.string());
      }
    }
  }
  return manifests;
}

void SteamParser::Parse(const std::string& steam_folder, ParserObserver* observer) {
  // Set on entry so that a parser cancelled earlier can be used again; a Cancel made before this
  // line therefore has no effect on this parse.
  running_ = true;
  std::vector<std::string> manifests = GetAppManifests(GetSteamLibraryFolders(steam_folder));
  for (const std::string& manifest : manifests) {
    if (!running_) return;
    auto text = ReadRegularFile(manifest);
    if (!text) continue;
    std::optional<std::string> name;
    std::optional<std::string> app_id;
    ForEachLine(*text, [&](std::string_view line) {
      if (!name) name = FindQuotedValue(line, "name");
      if (!app_id) app_id = FindQuotedValue(line, "appid");
      // The first value of each key wins, and reading stops once both are known.
      return !name || !app_id;
    });
    if (!name || !app_id || *app_id == kSkippedAppId) continue;
    std::string cmd = std::string(kRunGamePrefix) + *app_id;
    observer->OnParsed(ParserObserver::ParsedApp{
        cmd, *name, cmd, "steam", image_server_ + "/steam/apps/" + *app_id + "/header.jpg"});
  }
}

void SteamParser::Cancel() { running_ = false; }

}  // namespace gamelist
