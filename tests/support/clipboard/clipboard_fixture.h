// Clipboard helpers for tests: PNG images made on the spot, and xclip as
// "the other program" on an X display. Test code only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/common/test_common.h"

namespace velmora::test {

// A valid PNG image (8-bit RGB) of random pixels; with little compression
// its size is about width * height * 3 bytes.
std::string MakeTestPng(int width, int height, uint32_t seed = 1);

// `xclip -i` in the foreground: owns the CLIPBOARD selection of `display`
// with `content` as `target` until another program takes it (or the object
// goes away).
class XclipCopy {
 public:
  XclipCopy(const std::string& display, const std::string& content,
            const std::string& target = "UTF8_STRING");
  ~XclipCopy();

 private:
  TempDir dir_{"velmora-xclip"};
  std::unique_ptr<Subprocess> process_;
};

// `xclip -o`: the CLIPBOARD content of `display` as `target`, or nothing
// when xclip fails or takes longer than `timeout`.
std::optional<std::string> XclipPaste(const std::string& display,
                                      const std::string& target = "UTF8_STRING",
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Polls XclipPaste until it returns `expected`.
bool WaitForPaste(const std::string& display, const std::string& expected,
                  const std::string& target = "UTF8_STRING",
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A program that takes the CLIPBOARD selection of `display` and never
// answers a request for it, until the object goes away.
class SilentSelectionOwner {
 public:
  explicit SilentSelectionOwner(const std::string& display);
  ~SilentSelectionOwner();
  bool ok() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace velmora::test
