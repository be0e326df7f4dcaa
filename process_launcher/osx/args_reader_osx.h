// Reader of the session arguments (the SecureArgumentList): UTF-8 items, each
// followed by the byte 0x1F, written once to the session program's standard
// input by whoever starts it. The writer closes the pipe after the last item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace remoting {

class ArgsReaderBase {
 public:
  virtual ~ArgsReaderBase() = default;

  // Returns the items in input order. Blocks until the input ends.
  virtual std::vector<std::string> ReadArgs() = 0;
};

// Reads standard input to its end and splits it at each 0x1F.
// Called once, on the main thread, by the session core.
// On Linux: standard input, read with POSIX calls.
class ArgsReaderOSX : public ArgsReaderBase {
 public:
  static constexpr char kSeparator = '\x1f';
  static constexpr size_t kReadSize = 1024;

  // `fd` is the descriptor read; standard input unless a test gives another.
  explicit ArgsReaderOSX(int fd = 0);

  // An interrupted read is repeated; any other read error gives an empty list.
  std::vector<std::string> ReadArgs() override;

  // Splits like a line reader: text after the last separator is a final
  // item, the end of input right after a separator adds none, and adjacent
  // separators give an empty item.
  static std::vector<std::string> Split(std::string_view input);

 private:
  int fd_;
};

}  // namespace remoting
