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
  // The bandwidth estimate's own floor, below the encodings' minimum: the
  // estimate must be free to follow a link narrower than that minimum, or
  // the host keeps sending more than the link carries and the delay grows
  // without bound. The host's sound with its packet headers (about
  // 110 kbit/s) and a few pictures a second at the minimum's size per
  // picture still fit in it; a lower floor would serve no link the session
  // could use and only slow the climb back, since probes start from the
  // estimate.
  static constexpr uint32_t kEstimateMinBitrateBps = 200000;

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
  // one: a later one would throw away what the estimate has learnt). The
  // minimum is the estimate's floor (kEstimateMinBitrateBps), not the
  // encodings' minimum.
  // Logs a refusal. Signaling thread, or any thread through the proxy.
  static void SetEstimateRange(webrtc::PeerConnectionInterface* peer_connection,
                               uint32_t min_bitrate_bps, std::optional<uint32_t> start_bitrate_bps,
                               uint32_t max_bitrate_bps);
};

}  // namespace remoting
