/*
 * Turns the text of a desktop entry into a name and a hidden flag. ReadRegularFile() supplies the
 * bounded contents, ForEachLine() feeds them to a callback that tracks the current group, and
 * Unescape() decodes the name that is kept. A file that cannot be read is treated as empty text,
 * so it still gets a name from its path.
 */
#include "apps/gamelist_plugin/desktop_entry.h"

#include "apps/gamelist_plugin/bounded_file.h"

#include <filesystem>
#include <optional>

namespace gamelist {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// One pass from left to right, so an escaped backslash followed by "s" gives a backslash and "s",
// not a space. An unknown escape loses its backslash; a lone one at the end stays.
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
  bool in_entry = false;
  bool seen_entry = false;
  const std::optional<std::string> contents = ReadRegularFile(path);
  ForEachLine(contents ? std::string_view(*contents) : std::string_view(), [&](std::string_view raw) {
    std::string text = Trim(std::string(raw));
    if (text.empty() || text[0] == '#') return true;
    if (text[0] == '[') {
      if (seen_entry) return false;  // only the first "[Desktop Entry]" group counts
      in_entry = text == "[Desktop Entry]";
      seen_entry = in_entry;
      return true;
    }
    if (!in_entry) return true;
    size_t eq = text.find('=');
    if (eq == std::string::npos) return true;
    std::string key = Trim(text.substr(0, eq));
    std::string value = Trim(text.substr(eq + 1));
    // The key must match exactly, so a localized "Name[de]" is passed over.
    if (key == "Name" && !name) {
      name = Unescape(value);
    } else if ((key == "NoDisplay" || key == "Hidden") && value == "true") {
      entry.hidden = true;
    }
    return true;
  });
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
