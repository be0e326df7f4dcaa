#include "apps/gamelist_plugin/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gamelist {

std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max_bytes) {
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    bool ok = true;
    // The file may grow while it is read: read at most one byte past the
    // limit to notice.
    while (ok) {
      if (used == data.size()) {
        if (data.size() > max_bytes) break;
        data.resize(std::min(max_bytes + 1, data.size() + 4096));
      }
      const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    if (ok && used <= max_bytes) {
      data.resize(used);
      result = std::move(data);
    }
  }
  ::close(fd);
  return result;
}

void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& line,
                 size_t max_line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start <= max_line && !line(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace gamelist
