#include "apps/gamelist_plugin/desktop_entry.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace gamelist {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += next; break;
    }
  }
  return out;
}

}  // namespace

DesktopEntry ReadDesktopEntry(const std::string& path) {
  DesktopEntry entry;
  std::optional<std::string> name;
  std::ifstream file(path);
  bool in_entry = false;
  bool seen_entry = false;
  std::string line;
  while (file && std::getline(file, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      if (seen_entry) break;  // only the first "[Desktop Entry]" group counts
      in_entry = text == "[Desktop Entry]";
      seen_entry = in_entry;
      continue;
    }
    if (!in_entry) continue;
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(text.substr(0, eq));
    std::string value = Trim(text.substr(eq + 1));
    if (key == "Name" && !name) {
      name = Unescape(value);
    } else if ((key == "NoDisplay" || key == "Hidden") && value == "true") {
      entry.hidden = true;
    }
  }
  // A "Name" key is taken as it stands, even when empty; only an entry
  // without one is named after its file.
  if (name) {
    entry.name = *name;
  } else {
    entry.name = std::filesystem::path(path).stem().string();
  }
  return entry;
}

}  // namespace gamelist
