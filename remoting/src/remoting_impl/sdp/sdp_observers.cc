/*
 * Passes the outcome of WebRTC's offer, answer and description-setting operations to the session's
 * SDP handler. Each callback loads the shared link once, stops if it holds null, and otherwise
 * picks the handler method from the type given at construction. Errors and types other than offer
 * or answer end in OnFailed.
 */
#include "remoting/src/remoting_impl/sdp/sdp_observers.h"

#include <memory>

namespace remoting {

void CreateSessionDescriptionObserver::OnSuccess(webrtc::SessionDescriptionInterface* description) {
  SdpHandlerInterface* handler = handler_->load();
  if (handler == nullptr) {
    // WebRTC hands over ownership of the raw pointer, so each path that does not pass the
    // description to the handler must delete it.
    delete description;
    return;
  }
  if (type_ == webrtc::SdpType::kOffer) {
    handler->OnLocalOffer(description);
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler->OnLocalAnswer(description);
  } else {
    delete description;
    handler->OnFailed("Unknown create session description sdp type");
  }
}

void CreateSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  SdpHandlerInterface* handler = handler_->load();
  if (handler == nullptr) {
    return;
  }
  handler->OnFailed(error.message());
}

void SetLocalDescriptionObserver::OnSetLocalDescriptionComplete(webrtc::RTCError error) {
  SdpHandlerInterface* handler = handler_->load();
  if (handler == nullptr) {
    return;
  }
  // The error is checked before the type, so a failed offer reports OnFailed and never
  // OnLocalOfferSet.
  if (!error.ok()) {
    handler->OnFailed(error.message());
  } else if (type_ == webrtc::SdpType::kOffer) {
    handler->OnLocalOfferSet();
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler->OnLocalAnswerSet();
  } else {
    handler->OnFailed("Unknown local sdp type");
  }
}

void SetRemoteDescriptionObserver::OnSetRemoteDescriptionComplete(webrtc::RTCError error) {
  SdpHandlerInterface* handler = handler_->load();
  if (handler == nullptr) {
    return;
  }
  if (!error.ok()) {
    handler->OnFailed(error.message());
  } else if (type_ == webrtc::SdpType::kOffer) {
    handler->OnRemoteOfferSet();
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler->OnRemoteAnswerSet();
  } else {
    handler->OnFailed("Unknown remote sdp type");
  }
}

}  // namespace remoting
