#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "api/peer_connection_interface.h"
#include "api/sequence_checker.h"
#include "rtc_base/thread_annotations.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"

namespace remoting {

// Remote ICE candidates on their way into the peer connection: added at
// once when both descriptions are present, otherwise kept in arrival order
// until the signaling state is stable again. Signaling thread only: the
// thread of its first call, checked from then on.
//
// Anyone who can publish on the session's signaling topic can send
// candidates, so what is taken is bounded: the first candidates of each
// message and a number in the whole session, queued or added. What lies
// beyond is dropped and logged as a count.
class RemoteCandidateQueue {
 public:
  // A real peer sends a few dozen candidates in a session, one or a few to
  // a message.
  static constexpr size_t kMaxCandidatesPerMessage = 100;
  static constexpr size_t kMaxCandidates = 200;
  // A candidate line is a few hundred bytes at most (an IPv6 address and a
  // host name among its fields); a longer one, or a longer media id, is
  // dropped and counted, so queued candidates hold little.
  static constexpr size_t kMaxCandidateLength = 1024;
  static constexpr size_t kMaxMidLength = 64;

  // Made on one thread, used on the signaling thread.
  RemoteCandidateQueue() { sequence_.Detach(); }

  // How many of the `count` candidates of one signaling message are taken
  // (the first ones); the rest are dropped and counted.
  size_t TakeFromMessage(size_t count);

  // Adds the candidate, or queues it while a description is missing; past
  // kMaxCandidates in the session, or longer than kMaxCandidateLength, it
  // is dropped and counted. A candidate line that does not parse is logged
  // and dropped.
  void OnRemoteIceCandidate(webrtc::PeerConnectionInterface* peer_connection,
                            const remoting_proto::CandidateMessage& candidate);

  // On the stable signaling state: adds every queued candidate, oldest
  // first, and logs how many were dropped so far.
  void Drain(webrtc::PeerConnectionInterface* peer_connection);

  size_t size() const {
    RTC_DCHECK_RUN_ON(&sequence_);
    return queue_.size();
  }

 private:
  void Add(webrtc::PeerConnectionInterface* peer_connection,
           const remoting_proto::CandidateMessage& candidate);
  void CountDropped(uint64_t count);

  webrtc::SequenceChecker sequence_;
  std::deque<remoting_proto::CandidateMessage> queue_ RTC_GUARDED_BY(sequence_);
  size_t taken_ RTC_GUARDED_BY(sequence_) = 0;
  uint64_t dropped_ RTC_GUARDED_BY(sequence_) = 0;
  uint64_t dropped_at_last_drain_ RTC_GUARDED_BY(sequence_) = 0;
  uint64_t oversized_ RTC_GUARDED_BY(sequence_) = 0;
};

}  // namespace remoting
