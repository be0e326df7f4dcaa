// Files the installed-apps scan reads: Steam's library list and app
// manifests, and desktop entries. Each run writes the input into a private
// temporary folder and lets the real readers open it.
//
// The first byte picks what the rest is: 0 the library list, 1 an app
// manifest, 2 a desktop entry, 3 one line searched for each key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/gamelist_plugin/desktop_entry.h"
#include "apps/gamelist_plugin/steam_parser.h"
#include "tests/fuzz/fuzz_check.h"

namespace fs = std::filesystem;

namespace {

// A folder of our own, removed when the process ends normally.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "velmora_fuzz_XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "steam" / "config");
    fs::create_directories(root_ / "list" / "config");
    fs::create_directories(root_ / "library" / "steamapps");
    std::ofstream(root_ / "steam" / "config" / "libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << (root_ / "library").string()
        << "\"\n\t}\n}\n";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Scratch& GetScratch() {
  static const Scratch scratch;
  return scratch;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(file.good());
}

std::vector<std::string> Lines(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A found value is a non-empty quoted text that follows the quoted key.
void CheckFound(std::string_view line, std::string_view key,
                const std::optional<std::string>& value) {
  if (!value) return;
  FUZZ_CHECK(!value->empty() && value->find('"') == std::string::npos);
  FUZZ_CHECK(line.find("\"" + std::string(key) + "\"") != std::string_view::npos);
  FUZZ_CHECK(line.find("\"" + *value + "\"") != std::string_view::npos);
}

void LibraryList(std::string_view bytes) {
  const fs::path steam = GetScratch().root() / "list";
  WriteFile(steam / "config" / "libraryfolders.vdf", bytes);
  gamelist::SteamParser parser("http://images.invalid");
  const auto folders = parser.GetSteamLibraryFolders(steam.string());
  // One folder per line that names one, in file order.
  std::vector<std::string> expected;
  for (const std::string& line : Lines(bytes)) {
    auto value = gamelist::FindQuotedValue(line, "path");
    CheckFound(line, "path", value);
    if (value) expected.push_back(*value);
  }
  FUZZ_CHECK(folders == expected);
}

class Collect : public gamelist::ParserObserver {
 public:
  void OnParsed(ParsedApp app) override { apps.push_back(std::move(app)); }
  std::vector<ParsedApp> apps;
};

void Manifest(std::string_view bytes) {
  const fs::path& root = GetScratch().root();
  WriteFile(root / "library" / "steamapps" / "appmanifest_1.acf", bytes);
  gamelist::SteamParser parser("http://images.invalid");
  Collect collect;
  parser.Parse((root / "steam").string(), &collect);
  FUZZ_CHECK(collect.apps.size() <= 1);
  for (const auto& app : collect.apps) {
    const std::string prefix = gamelist::SteamParser::kRunGamePrefix;
    FUZZ_CHECK(app.id == app.cmd && app.cmd.compare(0, prefix.size(), prefix) == 0);
    const std::string app_id = app.cmd.substr(prefix.size());
    FUZZ_CHECK(!app_id.empty() && app_id != gamelist::SteamParser::kSkippedAppId);
    FUZZ_CHECK(!app.name.empty() && app.name.find('"') == std::string::npos);
    FUZZ_CHECK(app.store == "steam");
    FUZZ_CHECK(app.icon_url == "http://images.invalid/steam/apps/" + app_id + "/header.jpg");
  }
}

void DesktopFile(std::string_view bytes) {
  const fs::path path = GetScratch().root() / "some.app.desktop";
  WriteFile(path, bytes);
  const gamelist::DesktopEntry entry = gamelist::ReadDesktopEntry(path.string());
  // Only an entry that says "Name=" with nothing after it has no name;
  // outside the entry group nothing counts.
  if (entry.name.empty()) FUZZ_CHECK(bytes.find("Name") != std::string_view::npos);
  if (bytes.find("[Desktop Entry]") == std::string_view::npos) {
    FUZZ_CHECK(entry.name == "some.app" && !entry.hidden);
  }
}

void OneLine(std::string_view line) {
  for (const char* key : {"path", "name", "appid"}) {
    const auto value = gamelist::FindQuotedValue(line, key);
    CheckFound(line, key, value);
    // Short lines: the same answer as the key-value expression's leftmost
    // match.
    if (line.size() <= 128) {
      const std::regex expression("\"" + std::string(key) + "\"\\s*\"([^\"]+)\"");
      std::match_results<std::string_view::const_iterator> match;
      std::optional<std::string> reference;
      if (std::regex_search(line.begin(), line.end(), match, expression)) reference = match[1].str();
      FUZZ_CHECK(value == reference);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0:
      LibraryList(rest);
      break;
    case 1:
      Manifest(rest);
      break;
    case 2:
      DesktopFile(rest);
      break;
    case 3:
      OneLine(rest);
      break;
    default:
      break;
  }
  return 0;
}
