#pragma once

#include <string>

#include "api/jsep.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"

namespace remoting {

// Events of the offer/answer exchange. WebRTC's description observers call
// the description events on the signaling thread; the session core calls
// the remote-message and candidate events (see SdpHandler for threads).
class SdpHandlerInterface {
 public:
  virtual ~SdpHandlerInterface() = default;

  virtual void OnRemoteHandshake(const remoting_proto::HandshakeMessage& handshake) = 0;
  // Takes ownership of the created description.
  virtual void OnLocalOffer(webrtc::SessionDescriptionInterface* description) = 0;
  virtual void OnLocalOfferSet() = 0;
  virtual void OnRemoteOffer(const remoting_proto::OfferMessage& offer) = 0;
  virtual void OnRemoteOfferSet() = 0;
  // Takes ownership of the created description.
  virtual void OnLocalAnswer(webrtc::SessionDescriptionInterface* description) = 0;
  virtual void OnLocalAnswerSet() = 0;
  virtual void OnRemoteAnswer(const remoting_proto::AnswerMessage& answer) = 0;
  virtual void OnRemoteAnswerSet() = 0;
  virtual void OnIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                              const std::string& candidate) = 0;
  virtual void OnIceGatheringComplete() = 0;
  virtual void OnFailed(const std::string& reason) = 0;
};

}  // namespace remoting
