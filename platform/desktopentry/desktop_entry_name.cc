/*
 * Finds an application's name in a desktop entry. The whole file is first read into memory under a
 * size limit, then walked line by line as views into that text, with a flag telling whether the
 * current line lies in the entry's own group. The first matching key settles the answer, even when
 * its value turns out to be empty.
 */
#include "platform/desktopentry/desktop_entry_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace velmora::platform {
namespace {

constexpr off_t kMaxEntryBytes = 1024 * 1024;

std::optional<std::string> ReadSmallRegularFile(const std::string& path) {
  // Non-blocking open: a FIFO in the file's place never holds the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxEntryBytes) {
    std::string text;
    char buffer[8192];
    ssize_t n = 0;
    // The file may grow after fstat, so the size is checked here too; the text passes the limit by
    // at most one buffer before the loop stops.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= static_cast<size_t>(kMaxEntryBytes)) {
      text.append(buffer, static_cast<size_t>(n));
    }
    // Zero means the end was reached; a read error leaves -1 and drops the partial text.
    if (n == 0 && text.size() <= static_cast<size_t>(kMaxEntryBytes)) out = std::move(text);
  }
  close(fd);
  return out;
}

std::string_view Trim(std::string_view s) {
  const char* blank = " \t\r";
  const size_t b = s.find_first_not_of(blank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

std::string Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // Taking both characters at once keeps an escaped backslash from starting another escape:
    // `\\n` gives a backslash and an n, not a blank.
    const char next = value[++i];
    switch (next) {
      case 's': case 'n': case 't': case 'r': out += ' '; break;
      default: out += next; break;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ReadDesktopEntryName(const std::string& path) {
  const std::optional<std::string> text = ReadSmallRegularFile(path);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  bool in_entry = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The entry's own group ends at the next one.
      if (in_entry) return std::nullopt;
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "Name") continue;
    std::string name = Unescape(Trim(line.substr(eq + 1)));
    // Decoding can put new blanks at the ends (`\sTabs` starts with one), so the value is trimmed
    // a second time.
    const std::string_view trimmed = Trim(name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace velmora::platform
