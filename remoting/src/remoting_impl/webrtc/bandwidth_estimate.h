// The host's latest bandwidth estimate, as its congestion controller set it.
//
// WebRTC gives an encoder at least the encodings' minimum whatever the
// estimate says, so an encoder cannot see from its rates that the link is
// narrower than that minimum. The host's event log publishes each new
// estimate here and the encoder adapter reads it, to send fewer pictures
// when the link cannot carry the minimum. A host process runs one session;
// the log that published last owns the value, and its end withdraws it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace remoting {

// The encodings' minimum bitrate, bits per second: the SDP handler sets it
// on the senders, WebRTC gives the video no less whatever the estimate, and
// a peer's bitrate request is held at or above it.
inline constexpr uint32_t kEncodingsMinBitrateBps = 2'148'000;

// The link's bandwidth estimate in bits per second, when one is known.
using LinkEstimateSource = std::function<std::optional<uint32_t>()>;

class HostBandwidthEstimate {
 public:
  // The last estimate published and not withdrawn, bits per second.
  static std::optional<uint32_t> Latest() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.bps;
  }
  static void Publish(const void* owner, int64_t bps) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.owner = owner;
    s.bps = static_cast<uint32_t>(bps < 0 ? 0 : bps > UINT32_MAX ? UINT32_MAX : bps);
  }
  // Forgets the value when `owner` published it last.
  static void Withdraw(const void* owner) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner != owner) return;
    s.owner = nullptr;
    s.bps.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    const void* owner = nullptr;
    std::optional<uint32_t> bps;
  };
  static State& state() {
    static State s;
    return s;
  }
};

}  // namespace remoting
