// The host's error protection, which leaves the link room to drain.
//
// WebRTC sizes forward error correction from the loss the viewer reports
// and the rate it allots the video, which never falls below the encodings'
// minimum. On a link narrower than that minimum the loss is the link's own
// queue overflowing: protection packets only add to that queue (on a
// 1 Mbit/s link they took a third of it and kept the loss going), and the
// pictures they protect arrive too late to matter. So while the link's
// estimate is below the minimum, no error protection is sent;
// retransmissions stay. Above it, WebRTC's own controller decides as
// before, from the loss it has seen all along.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "api/fec_controller.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"

namespace remoting {

class LinkFecControllerFactory : public webrtc::FecControllerFactoryInterface {
 public:
  // Protection is off while `estimate` reads below `floor_bps`.
  LinkFecControllerFactory(LinkEstimateSource estimate, uint32_t floor_bps);
  std::unique_ptr<webrtc::FecController> CreateFecController() override;

 private:
  const LinkEstimateSource estimate_;
  const uint32_t floor_bps_;
};

// WebRTC's own controller, with its error protection off while the link is
// narrow.
std::unique_ptr<webrtc::FecController> CreateLinkFecController(LinkEstimateSource estimate,
                                                               uint32_t floor_bps);

}  // namespace remoting
