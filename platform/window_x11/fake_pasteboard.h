// An in-memory clipboard with a change count, for tests of the code that
// watches and writes the clipboard. "Another program" copies through the
// Copy* calls; what the code under test wrote is read back with Contents.
#pragma once

#include <mutex>

#include "platform/window_x11/pasteboard.h"

namespace window_x11 {

class FakePasteboard : public Pasteboard {
 public:
  struct Contents {
    std::optional<std::string> text;
    std::optional<std::string> png;
  };

  // Another program replaces the content (either may be absent); the
  // change count moves by one.
  void CopyFromOtherProgram(std::optional<std::string> text, std::optional<std::string> png);
  Contents contents() const;
  // Successful writes by the code under test.
  int writes() const;

  int64_t ChangeCount() override;
  std::vector<PasteboardType> Types() override;
  std::optional<std::string> StringForType(PasteboardType type) override;
  std::optional<std::string> DataForType(PasteboardType type) override;
  int64_t ClearContents() override;
  bool SetString(const std::string& utf8) override;
  bool WriteImage(const PasteboardImage& image) override;

 private:
  mutable std::mutex lock_;
  int64_t change_count_ = 0;
  Contents contents_;
  int writes_ = 0;
};

}  // namespace window_x11
