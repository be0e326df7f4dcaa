#include "remoting/src/remoting_impl/sdp/remote_candidate_queue.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "api/jsep.h"

namespace remoting {

void RemoteCandidateQueue::OnRemoteIceCandidate(webrtc::PeerConnectionInterface* peer_connection,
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
  if (peer_connection->AddIceCandidate(ice.get())) {
    spdlog::info("ICE candidate added");
  } else {
    spdlog::error("Adding ICE candidate failed");
  }
}

void RemoteCandidateQueue::Drain(webrtc::PeerConnectionInterface* peer_connection) {
  spdlog::info("DrainRemoteIceCandidatesQueue");
  // Bounded by the queue's size now, so a connection still missing a
  // description cannot make this loop forever.
  for (size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) {
    remoting_proto::CandidateMessage candidate = std::move(queue_.front());
    queue_.pop_front();
    OnRemoteIceCandidate(peer_connection, candidate);
  }
}

}  // namespace remoting
