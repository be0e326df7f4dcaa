// What both sound streams do when the sound server goes away: wait a little
// longer before each new attempt, and log each loss and each return once.
#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace pulseaudio {

// 0.5 s before the first new attempt, doubling up to 5 s.
class ReconnectBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{500};
  static constexpr std::chrono::milliseconds kLongest{5000};

  // The wait before the next attempt.
  std::chrono::milliseconds Next();
  // After a success: the next loss starts again at kFirst.
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

// The log lines of one stream's link to the server ("<what> started",
// "<what> unavailable: <reason>", "<what> lost: <reason>", "<what> resumed"):
// one line when the link first comes or first fails, one per loss and one
// per return; failed attempts in between say nothing.
class SoundLinkLog {
 public:
  explicit SoundLinkLog(std::string what) : what_(std::move(what)) {}
  void Up();
  void Down(const std::string& reason);
  bool ever_up() const { return ever_up_; }

 private:
  const std::string what_;
  bool ever_up_ = false;
  bool up_ = false;
  bool down_reported_ = false;
};

}  // namespace pulseaudio
