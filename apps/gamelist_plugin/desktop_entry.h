// The parts of a desktop entry (".desktop" file) that make it an installed
// application: its name and whether it is hidden from menus.
#pragma once

#include <string>

namespace gamelist {

struct DesktopEntry {
  std::string name;
  bool hidden = false;
};

// Reads the "[Desktop Entry]" group of the file at `path`: its first "Name"
// (escapes decoded, taken unchanged even when empty), "NoDisplay" and
// "Hidden". A file that cannot be read, or has no "Name" key, is named after
// the file without its extension.
DesktopEntry ReadDesktopEntry(const std::string& path);

}  // namespace gamelist
