/*
 * Doubles a retry wait up to a cap, and turns repeated up and down reports of one link into a
 * single log line per change.
 */
#include "platform/pulseaudio/reconnect.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace pulseaudio {

std::chrono::milliseconds ReconnectBackoff::Next() {
  const auto wait = next_;
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

void SoundLinkLog::Up() {
  if (up_) return;
  spdlog::info("{} {}", what_, ever_up_ ? "resumed" : "started");
  ever_up_ = up_ = true;
  down_reported_ = false;
}

void SoundLinkLog::Down(const std::string& reason) {
  if (up_) {
    spdlog::error("{} lost: {}", what_, reason);
  } else if (!down_reported_) {
    spdlog::error("{} unavailable: {}", what_, reason);
  }
  // Set after a loss too, so failed retries that follow it stay silent.
  up_ = false;
  down_reported_ = true;
}

}  // namespace pulseaudio
