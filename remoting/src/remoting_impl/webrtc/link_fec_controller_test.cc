// The host's error protection: WebRTC's own controller protects a lossy
// link, and none is sent from the moment the link's estimate is below the
// floor, whatever loss the viewer reports or reported before.
#include "remoting/src/remoting_impl/webrtc/link_fec_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace remoting {
namespace {

// Records what the controller asks the video sender for.
class ProtectionRecord : public webrtc::VCMProtectionCallback {
 public:
  int ProtectionRequest(const webrtc::FecProtectionParams* delta_params,
                        const webrtc::FecProtectionParams* key_params, uint32_t* sent_video_rate_bps,
                        uint32_t* sent_nack_rate_bps, uint32_t* sent_fec_rate_bps) override {
    delta_fec_rate = delta_params->fec_rate;
    key_fec_rate = key_params->fec_rate;
    *sent_video_rate_bps = 0;
    *sent_nack_rate_bps = 0;
    *sent_fec_rate_bps = 0;
    return 0;
  }
  int delta_fec_rate = -1;
  int key_fec_rate = -1;
};

TEST(LinkFecControllerTest, NoProtectionWhileTheLinkIsBelowTheFloor) {
  constexpr uint32_t kFloor = 2148000;
  struct Case {
    const char* name;
    std::optional<uint32_t> estimate_bps;
    uint8_t fraction_lost;  // of 255
    bool protected_;
  };
  const Case cases[] = {
      {"a lossy wide link", 20000000, 40, true},
      {"a lossy link of 1 Mbit/s", 1000000, 40, false},
      {"no estimate yet", std::nullopt, 40, true},
      {"a lossy link just at the floor", kFloor, 40, true},
      {"the wide link lossy again", 20000000, 40, true},
  };
  std::optional<uint32_t> estimate;
  auto controller = CreateLinkFecController([&] { return estimate; }, kFloor);
  ProtectionRecord record;
  controller->SetProtectionCallback(&record);
  controller->SetProtectionMethod(true, true);
  controller->SetEncodingData(1280, 720, 1, 1200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    estimate = c.estimate_bps;
    // The rate WebRTC allots the video never goes below the minimum.
    for (int i = 0; i < 10; ++i) {
      std::vector<bool> mask(20, false);
      for (size_t j = 0; j < mask.size(); j += 3) mask[j] = c.fraction_lost > 0;
      controller->UpdateFecRates(kFloor, 60, c.fraction_lost, mask, 20);
    }
    if (c.protected_) {
      EXPECT_GT(record.delta_fec_rate, 0);
      EXPECT_GT(record.key_fec_rate, 0);
    } else {
      EXPECT_EQ(record.delta_fec_rate, 0);
      EXPECT_EQ(record.key_fec_rate, 0);
    }
  }
}

}  // namespace
}  // namespace remoting
