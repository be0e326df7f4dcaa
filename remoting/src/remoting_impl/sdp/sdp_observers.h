#pragma once

#include <atomic>
#include <memory>

#include "api/jsep.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "remoting/src/remoting_impl/sdp/sdp_handler_interface.h"

namespace remoting {

// The handler the observers forward to. WebRTC may complete an operation
// after the handler is gone (closing the peer connection fails a pending
// offer), so the handler clears the link when it goes and the observers then
// drop the result.
using SdpHandlerLink = std::shared_ptr<std::atomic<SdpHandlerInterface*>>;

// WebRTC's description observers, forwarding to the handler by the type of
// description they were made for. Reference-counted; the handler is not
// owned.
class CreateSessionDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  CreateSessionDescriptionObserver(SdpHandlerLink handler, webrtc::SdpType type)
      : handler_(std::move(handler)), type_(type) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override;
  void OnFailure(webrtc::RTCError error) override;

 private:
  const SdpHandlerLink handler_;
  const webrtc::SdpType type_;
};

class SetLocalDescriptionObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  SetLocalDescriptionObserver(SdpHandlerLink handler, webrtc::SdpType type)
      : handler_(std::move(handler)), type_(type) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override;

 private:
  const SdpHandlerLink handler_;
  const webrtc::SdpType type_;
};

class SetRemoteDescriptionObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  SetRemoteDescriptionObserver(SdpHandlerLink handler, webrtc::SdpType type)
      : handler_(std::move(handler)), type_(type) {}
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override;

 private:
  const SdpHandlerLink handler_;
  const webrtc::SdpType type_;
};

}  // namespace remoting
