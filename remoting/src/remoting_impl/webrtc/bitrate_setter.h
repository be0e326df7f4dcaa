#pragma once

#include <cstdint>
#include <vector>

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
};

}  // namespace remoting
