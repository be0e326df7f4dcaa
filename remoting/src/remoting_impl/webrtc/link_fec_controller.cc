/*
 * Wraps WebRTC's default FEC controller and forwards its calls, changing only whether FEC is
 * enabled. Each rate update first compares the link estimate with the floor and, if the answer has
 * flipped, switches protection before asking for rates, so the switch already counts in that
 * update. The factory gives each controller its own copy of the estimate source and its own narrow
 * state.
 */
#include "remoting/src/remoting_impl/webrtc/link_fec_controller.h"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "modules/video_coding/fec_controller_default.h"
#include "system_wrappers/include/clock.h"

namespace remoting {
namespace {

// Keeps one rule: inner_ has FEC on only when the caller enabled it and the link is not narrow.
// Both places that change either input apply the rule again.
class LinkFecController : public webrtc::FecController {
 public:
  LinkFecController(LinkEstimateSource estimate, uint32_t floor_bps)
      : estimate_(std::move(estimate)),
        floor_bps_(floor_bps),
        inner_(webrtc::Clock::GetRealTimeClock()) {}

  void SetProtectionCallback(webrtc::VCMProtectionCallback* callback) override {
    inner_.SetProtectionCallback(callback);
  }
  void SetProtectionMethod(bool enable_fec, bool enable_nack) override {
    // The caller's wish is stored apart from what inner_ is told, so that a widening link restores
    // it; a caller that asked for no FEC still gets none.
    enable_fec_ = enable_fec;
    enable_nack_ = enable_nack;
    inner_.SetProtectionMethod(enable_fec && !narrow_, enable_nack);
  }
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                       size_t max_payload_size) override {
    inner_.SetEncodingData(width, height, num_temporal_layers, max_payload_size);
  }
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate,
                          uint8_t fraction_lost, std::vector<bool> loss_mask_vector,
                          int64_t round_trip_time_ms) override {
    // Calling an empty std::function would throw, hence the test. No source and no reading both
    // count as not narrow.
    const std::optional<uint32_t> link = estimate_ ? estimate_() : std::nullopt;
    // Strictly below: with a floor of 2148000, an estimate of 2147999 is narrow and 2148000 is
    // not.
    const bool narrow = link && *link < floor_bps_;
    if (narrow != narrow_) {
      if (narrow) {
        spdlog::info("Link below {} kbps: no error protection", floor_bps_ / 1000);
      } else {
        spdlog::info("Link at {} kbps or above: error protection as the loss asks",
                     floor_bps_ / 1000);
      }
      narrow_ = narrow;
      // The controller keeps its loss history across the switch: telling it
      // of no loss would not do, as it protects by the worst loss of the
      // last seconds.
      inner_.SetProtectionMethod(enable_fec_ && !narrow_, enable_nack_);
    }
    return inner_.UpdateFecRates(estimated_bitrate_bps, actual_framerate, fraction_lost,
                                 std::move(loss_mask_vector), round_trip_time_ms);
  }
  void UpdateWithEncodedData(size_t encoded_image_length,
                             webrtc::VideoFrameType encoded_image_frametype) override {
    inner_.UpdateWithEncodedData(encoded_image_length, encoded_image_frametype);
  }
  bool UseLossVectorMask() override { return inner_.UseLossVectorMask(); }

 private:
  const LinkEstimateSource estimate_;
  const uint32_t floor_bps_;
  webrtc::FecControllerDefault inner_;
  bool enable_fec_ = false;
  bool enable_nack_ = false;
  // Starts as not narrow, so a first reading below the floor counts as a change and turns FEC off.
  bool narrow_ = false;
};

}  // namespace

LinkFecControllerFactory::LinkFecControllerFactory(LinkEstimateSource estimate, uint32_t floor_bps)
    : estimate_(std::move(estimate)), floor_bps_(floor_bps) {}

std::unique_ptr<webrtc::FecController> LinkFecControllerFactory::CreateFecController() {
  return CreateLinkFecController(estimate_, floor_bps_);
}

std::unique_ptr<webrtc::FecController> CreateLinkFecController(LinkEstimateSource estimate,
                                                               uint32_t floor_bps) {
  return std::make_unique<LinkFecController>(std::move(estimate), floor_bps);
}

}  // namespace remoting
