#include "remoting/src/remoting_impl/sdp/sdp_observers.h"

#include <memory>

namespace remoting {

void CreateSessionDescriptionObserver::OnSuccess(webrtc::SessionDescriptionInterface* description) {
  if (type_ == webrtc::SdpType::kOffer) {
    handler_->OnLocalOffer(description);
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler_->OnLocalAnswer(description);
  } else {
    delete description;
    handler_->OnFailed("Unknown create session description sdp type");
  }
}

void CreateSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
  handler_->OnFailed(error.message());
}

void SetLocalDescriptionObserver::OnSetLocalDescriptionComplete(webrtc::RTCError error) {
  if (!error.ok()) {
    handler_->OnFailed(error.message());
  } else if (type_ == webrtc::SdpType::kOffer) {
    handler_->OnLocalOfferSet();
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler_->OnLocalAnswerSet();
  } else {
    handler_->OnFailed("Unknown local sdp type");
  }
}

void SetRemoteDescriptionObserver::OnSetRemoteDescriptionComplete(webrtc::RTCError error) {
  if (!error.ok()) {
    handler_->OnFailed(error.message());
  } else if (type_ == webrtc::SdpType::kOffer) {
    handler_->OnRemoteOfferSet();
  } else if (type_ == webrtc::SdpType::kAnswer) {
    handler_->OnRemoteAnswerSet();
  } else {
    handler_->OnFailed("Unknown remote sdp type");
  }
}

}  // namespace remoting
