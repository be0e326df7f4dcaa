#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"

namespace remoting {

// Applies a bitrate range to the host's video senders.
class BitrateSetter {
 public:
  // Sets min/max (bits per second) on every encoding of each video sender and
  // applies the parameters to every sender that has a track (audio senders
  // get theirs back unchanged). Signaling thread, or any thread through the
  // senders' proxies.
  static void SetBitrate(const std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>>& senders,
                         uint32_t min_bitrate_bps, uint32_t max_bitrate_bps);

  // Gives the peer connection's congestion controller the same range. The
  // encodings' limits bound only what the encoder is given; the estimate and
  // its probes know no maximum of their own and stop probing at 5 Mbit/s,
  // after which the estimate creeps up by a few percent a second. With the
  // maximum known, the first probes climb to it in a few round trips; on a
  // narrower link they measure the link and stop there. A start rate, when
  // given, restarts the estimate at it (only the session's first range gives
  // one: a later one would throw away what the estimate has learnt).
  // Logs a refusal. Signaling thread, or any thread through the proxy.
  static void SetEstimateRange(webrtc::PeerConnectionInterface* peer_connection,
                               uint32_t min_bitrate_bps, std::optional<uint32_t> start_bitrate_bps,
                               uint32_t max_bitrate_bps);
};

}  // namespace remoting
