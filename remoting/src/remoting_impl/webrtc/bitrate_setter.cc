/*
 * Passes bitrate limits to WebRTC by two separate routes, converting each unsigned rate through
 * ToBps on the way. SetBitrate reads, edits and writes back each sender's parameters;
 * SetEstimateRange fills one settings object for the whole connection. Neither keeps state or
 * returns a result to its caller.
 */
#include "remoting/src/remoting_impl/webrtc/bitrate_setter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "api/media_stream_interface.h"

namespace remoting {

namespace {
// RtpEncodingParameters holds bitrates as int; larger requests are capped.
int ToBps(uint32_t value) {
  // The comparison is done unsigned, before the cast: 3000000000 becomes 2147483647 rather than a
  // negative int.
  return static_cast<int>(std::min<uint32_t>(value, std::numeric_limits<int>::max()));
}
}  // namespace

void BitrateSetter::SetBitrate(
    const std::vector<rtc::scoped_refptr<webrtc::RtpSenderInterface>>& senders,
    uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) {
  spdlog::info("SetBitrate");
  if (senders.empty()) {
    spdlog::info("SetBitrate: senders empty");
    return;
  }
  for (const auto& sender : senders) {
    if (!sender) continue;
    auto track = sender->track();
    if (!track) {
      spdlog::info("SetBitrate: sender_track null");
      continue;
    }
    const std::string kind = track->kind();
    spdlog::info("SetBitrate: sender {}", kind);
    // The parameters carry a transaction id that SetParameters checks, so they are fetched afresh
    // for each sender and edited in place.
    webrtc::RtpParameters parameters = sender->GetParameters();
    if (kind == webrtc::MediaStreamTrackInterface::kVideoKind) {
      for (auto& encoding : parameters.encodings) {
        spdlog::info("SetBitrate: sender {} encoding {}", kind, encoding.rid);
        encoding.max_bitrate_bps = ToBps(max_bitrate_bps);
        encoding.min_bitrate_bps = ToBps(min_bitrate_bps);
      }
    }
    sender->SetParameters(parameters);
  }
}

void BitrateSetter::SetEstimateRange(webrtc::PeerConnectionInterface* peer_connection,
                                     uint32_t min_bitrate_bps,
                                     std::optional<uint32_t> start_bitrate_bps,
                                     uint32_t max_bitrate_bps) {
  if (!peer_connection) return;
  webrtc::BitrateSettings settings;
  settings.min_bitrate_bps = ToBps(min_bitrate_bps);
  // A maximum below the minimum is raised to it: 200000 and 100000 give 200000 for both.
  // std::clamp below needs this order.
  settings.max_bitrate_bps = ToBps(std::max(min_bitrate_bps, max_bitrate_bps));
  if (start_bitrate_bps) {
    // WebRTC refuses a start rate outside the range, so with 200000 to 5000000 a start of 100000
    // becomes 200000.
    settings.start_bitrate_bps =
        std::clamp(ToBps(*start_bitrate_bps), *settings.min_bitrate_bps, *settings.max_bitrate_bps);
  }
  const webrtc::RTCError error = peer_connection->SetBitrate(settings);
  if (!error.ok()) spdlog::warn("SetBitrate: estimate range refused: {}", error.message());
}

}  // namespace remoting
