// Splitting a command line into its words the way a desktop entry's Exec key
// is split: words are separated by spaces or tabs, a word may be double-quoted
// (inside quotes a backslash escapes '"', '`', '$' and '\'), and nothing is
// expanded: no shell, no variables, no globs, no field codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The words of `command`, or nullopt when a quote is left open, a quoted word
// holds a bare '`' or '$', or a backslash inside quotes escapes anything else.
// An empty or blank command has no words.
std::optional<std::vector<std::string>> SplitExecWords(std::string_view command);

}  // namespace velmora::platform
