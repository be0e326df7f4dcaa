/*
 * Gathers the whole input into one string before splitting it, so an item that spans two reads
 * comes out in one piece.
 */
#include "process_launcher/osx/args_reader_osx.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace remoting {

ArgsReaderOSX::ArgsReaderOSX(int fd) : fd_(fd) {}

std::vector<std::string> ArgsReaderOSX::ReadArgs() {
  std::string input;
  for (;;) {
    char buffer[kReadSize] = {};
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      spdlog::error("Reading arguments failed: {}", strerror(errno));
      // Items already read are dropped too, so a caller never takes a cut-off list for a whole
      // one.
      return {};
    }
    input.append(buffer, static_cast<size_t>(n));
  }
  return Split(input);
}

std::vector<std::string> ArgsReaderOSX::Split(std::string_view input) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find(kSeparator, start);
    // For "a", separator, "b" this adds the final "b"; for "a", separator, start is already 2, the
    // size, and the loop ends.
    if (end == std::string_view::npos) {
      items.emplace_back(input.substr(start));
      break;
    }
    items.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

}  // namespace remoting
