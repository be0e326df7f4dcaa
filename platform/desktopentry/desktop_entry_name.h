// Reading the name a desktop entry (".desktop" file) gives its application.
#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

// The first "Name" key of the "[Desktop Entry]" group of the file at `path`
// (not a translated "Name[xx]"), its escapes decoded ("\s", "\\"; a line
// break or tab becomes a blank) and its ends trimmed. None when the file is
// not a readable regular file of at most 1 MiB, has no such group or key,
// or the name is empty. Never blocks on a FIFO.
std::optional<std::string> ReadDesktopEntryName(const std::string& path);

}  // namespace velmora::platform
