#pragma once

#include "api/jsep.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler_interface.h"

namespace remoting {

// WebRTC's description observers, forwarding to the handler by the type of
// description they were made for. Reference-counted; the handler is not
// owned and must outlive every pending operation.
class CreateSessionDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  CreateSessionDescriptionObserver(SdpHandlerInterface* handler, webrtc::SdpType type)
      : handler_(handler), type_(type) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  SdpHandlerInterface* const handler_;
  const webrtc::SdpType type_;
};

class SetLocalDescriptionObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  SetLocalDescriptionObserver(SdpHandlerInterface* handler, webrtc::SdpType type)
      : handler_(handler), type_(type) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override;

 private:
  SdpHandlerInterface* const handler_;
  const webrtc::SdpType type_;
};

class SetRemoteDescriptionObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  SetRemoteDescriptionObserver(SdpHandlerInterface* handler, webrtc::SdpType type)
      : handler_(handler), type_(type) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override;

 private:
  SdpHandlerInterface* const handler_;
  const webrtc::SdpType type_;
};

}  // namespace remoting
