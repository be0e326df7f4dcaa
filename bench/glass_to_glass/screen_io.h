// The two ends of the glass-to-glass measurement on X11: a painter that
// draws the host's screen with the clock as a frame code (picture.h), and a
// reader that grabs a strip of a screen with XShm and decodes the code in it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass_to_glass/picture.h"

namespace g2g {

// Paints the host's screen on its own thread until destroyed.
class Painter {
 public:
  Painter(const std::string& display, Picture picture);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  void Run(const std::string& display);
  const Picture picture_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads the code in a strip of a screen: the strip starts at (x, y) and is
// `width` pixels wide, the width of the picture it shows (the code's cell
// size follows the picture's width).
class CodeReader {
 public:
  CodeReader(const std::string& display, int x, int y, int width);
  ~CodeReader();
  CodeReader(const CodeReader&) = delete;
  CodeReader& operator=(const CodeReader&) = delete;
  bool ok() const { return image_ != nullptr; }
  std::optional<uint32_t> Read();
  // A hash of the strip at the last Read that got the screen (a new value:
  // a new picture on screen, readable or not).
  uint64_t strip_hash() const { return hash_; }

 private:
  struct XState;
  XState* x_ = nullptr;
  void* image_ = nullptr;
  int x_pos_, y_pos_, width_, height_ = 0;
  std::vector<uint8_t> luma_;
  uint64_t hash_ = 0;
};

// Ages of the new pictures a reader saw over a period.
struct Figures {
  std::vector<double> ms;
  double seconds = 0;
  // Sharpness: pictures that stayed on screen for two reads or more, and
  // those of them whose code could not be read (smeared or damaged).
  int pictures = 0;
  int unreadable = 0;
  // After a code that follows the one before by more than a second (the
  // screen was still between), the ages of the first kAfterPause pictures;
  // the others in `steady_ms`.
  std::vector<double> after_pause_ms;
  std::vector<double> steady_ms;
  int pauses = 0;
};
inline constexpr int kAfterPause = 10;
Figures Measure(CodeReader& reader, Clock::duration period);

double Percentile(std::vector<double> v, double p);

}  // namespace g2g
