// Finds the games installed through Steam by reading Steam's own files: the
// library list "config/libraryfolders.vdf" under the Steam folder, then the
// app manifests in each library's "steamapps" folder. Reads files only.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamelist {

class ParserObserver {
 public:
  struct ParsedApp {
    std::string id;
    std::string name;
    std::string cmd;
    std::string store;
    std::string icon_url;
  };

  virtual ~ParserObserver();
  virtual void OnParsed(ParsedApp app) = 0;
};

// Scheme and host of Steam's image server; VELMORA_STEAM_IMAGE_URL overrides.
inline constexpr char kDefaultSteamImageServer[] = "https://cdn.cloudflare.steamstatic.com";
std::string SteamImageServer();

// Searches a line for `"<key>"`, white space, then a quoted non-empty value,
// and returns the value of the leftmost such match. Linear in the line's
// length whatever the input.
std::optional<std::string> FindQuotedValue(std::string_view line, std::string_view key);

class SteamParser {
 public:
  // The app id that is never reported (Steam's runtime, not a game).
  static constexpr char kSkippedAppId[] = "228980";
  static constexpr char kRunGamePrefix[] = "steam://rungameid/";

  explicit SteamParser(std::string image_server = SteamImageServer());

  // Reports every game found to `observer`, on the calling thread; stops
  // before the next manifest once Cancel was called.
  void Parse(const std::string& steam_folder, ParserObserver* observer);
  // Library folder paths in file order, duplicates kept; empty when the
  // file cannot be read.
  std::vector<std::string> GetSteamLibraryFolders(const std::string& steam_folder);
  // Full paths of the manifests of those libraries, in library order and by
  // name within a library. Folders or entries that cannot be read are skipped.
  std::vector<std::string> GetAppManifests(const std::vector<std::string>& library_folders);
  // Any thread.
  void Cancel();

 private:
  std::string image_server_;
  std::atomic<bool> running_{false};
};

}  // namespace gamelist
