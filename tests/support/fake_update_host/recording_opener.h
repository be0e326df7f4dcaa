// A recording stand-in for the desktop's opener: an "xdg-open" script put
// first on PATH for the object's life, which writes its arguments (one per
// line) to a file instead of opening anything. Test code only; not
// thread-safe (it changes the process's PATH).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"

namespace velmora::test {

class RecordingOpener {
 public:
  RecordingOpener();
  ~RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The arguments of the first call, once it has been made.
  std::optional<std::vector<std::string>> WaitForCall(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
  bool called() const;

 private:
  TempDir dir_;
  std::string record_;
  std::optional<std::string> old_path_;
};

}  // namespace velmora::test
