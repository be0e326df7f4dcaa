/*
 * Remote candidates pass two limits here before they reach the peer connection. The caller first
 * trims a message's count with TakeFromMessage, then hands over the candidates one by one; Add
 * either applies each or parks it, and Drain sends the parked ones through Add again. Drops of
 * every kind end up in one running total.
 */
#include "remoting/src/remoting_impl/sdp/remote_candidate_queue.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "api/jsep.h"
#include "remoting/src/remoting_impl/sdp/count_log.h"

namespace remoting {

// For 250 candidates this returns 100 and counts 150 as dropped; the caller must stop at the
// returned number.
size_t RemoteCandidateQueue::TakeFromMessage(size_t count) {
  RTC_DCHECK_RUN_ON(&sequence_);
  if (count <= kMaxCandidatesPerMessage) return count;
  CountDropped(count - kMaxCandidatesPerMessage);
  return kMaxCandidatesPerMessage;
}

void RemoteCandidateQueue::CountDropped(uint64_t count) {
  RTC_DCHECK_RUN_ON(&sequence_);
  const uint64_t before = dropped_;
  dropped_ += count;
  // One call logs at most once, even when it passes several marks: going from 0 to 150 passes 1,
  // 10 and 100 but gives one line with 150.
  if (PassesPowerOfTen(before, before + count)) {
    spdlog::warn("Remote ICE candidates dropped: {} (more than {} in a message or {} in the session)",
                 before + count, kMaxCandidatesPerMessage, kMaxCandidates);
  }
}

void RemoteCandidateQueue::OnRemoteIceCandidate(webrtc::PeerConnectionInterface* peer_connection,
                                                const remoting_proto::CandidateMessage& candidate) {
  RTC_DCHECK_RUN_ON(&sequence_);
  // Checked before the session limit, so an oversized candidate uses up none of it.
  if (candidate.sdp().size() > kMaxCandidateLength || candidate.sdp_mid().size() > kMaxMidLength) {
    const uint64_t before = oversized_++;
    if (PassesPowerOfTen(before, oversized_)) {
      spdlog::warn("Remote ICE candidates dropped as too long: {} (a line above {} bytes or a media id above {})",
                   oversized_, kMaxCandidateLength, kMaxMidLength);
    }
    ++dropped_;  // in the total the next drain logs
    return;
  }
  if (taken_ >= kMaxCandidates) {
    CountDropped(1);
    return;
  }
  // Never decreases, and counts candidates that later fail to parse. Drain calls Add directly, so
  // a queued candidate is not counted twice.
  ++taken_;
  Add(peer_connection, candidate);
}

void RemoteCandidateQueue::Add(webrtc::PeerConnectionInterface* peer_connection,
                               const remoting_proto::CandidateMessage& candidate) {
  if (!peer_connection || !peer_connection->local_description() ||
      !peer_connection->remote_description()) {
    queue_.push_back(candidate);
    spdlog::info("Remote candidate received in unstable state, pushing candidate to queue");
    return;
  }
  webrtc::SdpParseError error;
  std::unique_ptr<webrtc::IceCandidateInterface> ice(webrtc::CreateIceCandidate(
      candidate.sdp_mid(), candidate.sdp_mline_index(), candidate.sdp(), &error));
  if (!ice) {
    // The line itself may hold addresses; only the parser's reason is logged.
    spdlog::error("Parsing remote ICE candidate failed: {}", error.description);
    return;
  }
  spdlog::info("Remote ICE candidate: {}", ice->candidate().ToSensitiveString());
  // The connection does not take ownership; `ice` frees the candidate on return.
  if (peer_connection->AddIceCandidate(ice.get())) {
    spdlog::info("ICE candidate added");
  } else {
    spdlog::error("Adding ICE candidate failed");
  }
}

void RemoteCandidateQueue::Drain(webrtc::PeerConnectionInterface* peer_connection) {
  RTC_DCHECK_RUN_ON(&sequence_);
  spdlog::info("DrainRemoteIceCandidatesQueue");
  // Bounded by the queue's size now, so a connection still missing a
  // description cannot make this loop forever.
  for (size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) {
    // Taken out before Add, which may append it again; a full pass without descriptions therefore
    // leaves the order unchanged.
    remoting_proto::CandidateMessage candidate = std::move(queue_.front());
    queue_.pop_front();
    Add(peer_connection, candidate);
  }
  const uint64_t dropped = dropped_;
  if (dropped != dropped_at_last_drain_) {
    spdlog::info("Remote ICE candidates dropped: {}", dropped);
    dropped_at_last_drain_ = dropped;
  }
}

}  // namespace remoting
