// Session arguments: the split of standard input at each 0x1F, directly and
// through the reader of a real pipe.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "process_launcher/osx/args_reader_osx.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

// Well under any pipe buffer, so one write never blocks.
constexpr size_t kMaxPipedSize = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto items = remoting::ArgsReaderOSX::Split(input);

  // Nothing is lost or invented: joining the items gives the input back,
  // less one separator at its very end.
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) joined += remoting::ArgsReaderOSX::kSeparator;
    FUZZ_CHECK(items[i].find(remoting::ArgsReaderOSX::kSeparator) == std::string::npos);
    joined += items[i];
  }
  std::string_view expected = input;
  if (!expected.empty() && expected.back() == remoting::ArgsReaderOSX::kSeparator) {
    expected.remove_suffix(1);
  }
  FUZZ_CHECK(joined == expected);
  FUZZ_CHECK(input.empty() == items.empty());

  if (size <= kMaxPipedSize) {
    int fds[2];
    FUZZ_CHECK(pipe(fds) == 0);
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fds[1], data + written, size - written);
      FUZZ_CHECK(n > 0);
      written += static_cast<size_t>(n);
    }
    close(fds[1]);
    remoting::ArgsReaderOSX reader(fds[0]);
    FUZZ_CHECK(reader.ReadArgs() == items);
    close(fds[0]);
  }
  return 0;
}
