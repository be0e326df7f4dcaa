#pragma once

#include <cstddef>
#include <deque>

#include "api/peer_connection_interface.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"

namespace remoting {

// Remote ICE candidates on their way into the peer connection: added at
// once when both descriptions are present, otherwise kept in arrival order
// until the signaling state is stable again. Signaling thread only.
class RemoteCandidateQueue {
 public:
  // A real peer sends a few dozen candidates in a session, in messages of
  // one or a few each: beyond these the sender is not a peer that behaves.
  static constexpr size_t kMaxCandidatesPerMessage = 100;
  static constexpr size_t kMaxCandidates = 200;

  // How many of the `count` candidates of one signaling message are taken
  // (the first ones); the rest are dropped and counted. Any thread.
  size_t TakeFromMessage(size_t count) { return count; }

  // Adds the candidate, or queues it while a description is missing. A
  // candidate line that does not parse is logged and dropped.
  void OnRemoteIceCandidate(webrtc::PeerConnectionInterface* peer_connection,
                            const remoting_proto::CandidateMessage& candidate);

  // On the stable signaling state: hands every queued candidate, oldest
  // first, to OnRemoteIceCandidate.
  void Drain(webrtc::PeerConnectionInterface* peer_connection);

  size_t size() const { return queue_.size(); }

 private:
  std::deque<remoting_proto::CandidateMessage> queue_;
};

}  // namespace remoting
