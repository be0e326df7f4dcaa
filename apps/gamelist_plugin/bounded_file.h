// Reading of the small text files that other programs leave on disk (Steam's
// library lists and manifests, desktop entries) with bounds, so that a huge
// file, a line without end or a FIFO in their place cannot exhaust memory or
// block a scan.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gamelist {

inline constexpr size_t kMaxTextFileBytes = 8 * 1024 * 1024;
inline constexpr size_t kMaxTextLineBytes = 2 * 1024 * 1024;

// The contents of `path` when it is (or links to) a regular file of at most
// `max_bytes`; nothing for a missing, unreadable, oversized or non-regular
// file (FIFO, socket, device, folder). Never blocks on a FIFO.
std::optional<std::string> ReadRegularFile(const std::string& path,
                                           size_t max_bytes = kMaxTextFileBytes);

// Calls `line` for each line of `text` (without its '\n'); lines longer than
// `max_line` are skipped. Stops early when `line` returns false.
void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& line,
                 size_t max_line = kMaxTextLineBytes);

}  // namespace gamelist
