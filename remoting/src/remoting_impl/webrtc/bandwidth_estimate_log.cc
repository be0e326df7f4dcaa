/*
 * Wraps a WebRTC event log so that each loss-based bandwidth update passing through `Log` is read
 * on its way to the inner log. The value goes two ways: to a reporter, which drops small moves
 * from the text log, and to the process-wide estimate, which takes every one. The factory puts
 * this wrapper around each log it makes, and the wrapper's destructor withdraws what it published.
 */
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate_log.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "logging/rtc_event_log/events/rtc_event_bwe_update_loss_based.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"

namespace remoting {

namespace {
// A move of a tenth of the last logged value or more is logged.
constexpr int64_t kLoggedChangeDivisor = 10;
}  // namespace

bool BandwidthEstimateReporter::OnEstimate(int64_t bitrate_bps) {
  int64_t previous_bps;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Compared with the last logged value, not the last seen, so a slow drift adds up until it is
    // logged. After 300000, 329000 gives 290000 < 300000 and is dropped; 330000 gives 300000 and
    // is logged.
    if (last_logged_bps_ &&
        std::llabs(bitrate_bps - *last_logged_bps_) * kLoggedChangeDivisor < *last_logged_bps_) {
      return false;
    }
    previous_bps = last_logged_bps_.value_or(0);
    last_logged_bps_ = bitrate_bps;
  }
  spdlog::info("Bandwidth estimate: {} kbps (was {} kbps)", bitrate_bps / 1000,
               previous_bps / 1000);
  return true;
}

BandwidthEstimateEventLog::BandwidthEstimateEventLog(std::unique_ptr<webrtc::RtcEventLog> inner)
    : inner_(std::move(inner)) {}

BandwidthEstimateEventLog::~BandwidthEstimateEventLog() { HostBandwidthEstimate::Withdraw(this); }

bool BandwidthEstimateEventLog::StartLogging(std::unique_ptr<webrtc::RtcEventLogOutput> output,
                                             int64_t output_period_ms) {
  return inner_ && inner_->StartLogging(std::move(output), output_period_ms);
}

void BandwidthEstimateEventLog::StopLogging() {
  if (inner_) inner_->StopLogging();
}

void BandwidthEstimateEventLog::StopLogging(std::function<void()> callback) {
  if (inner_) {
    // Exactly one side runs the callback: the inner log, or this method at once when there is
    // none.
    inner_->StopLogging(std::move(callback));
  } else if (callback) {
    callback();
  }
}

void BandwidthEstimateEventLog::Log(std::unique_ptr<webrtc::RtcEvent> event) {
  if (!event) return;
  if (event->GetType() == webrtc::RtcEventBweUpdateLossBased::kType) {
    // The type check above makes this cast valid, and the rate must be read before the event is
    // moved away below.
    const int64_t bps = static_cast<const webrtc::RtcEventBweUpdateLossBased&>(*event).bitrate_bps();
    reporter_.OnEstimate(bps);
    HostBandwidthEstimate::Publish(this, bps);
  }
  if (inner_) inner_->Log(std::move(event));
}

BandwidthEstimateEventLogFactory::BandwidthEstimateEventLogFactory(
    webrtc::TaskQueueFactory* task_queue_factory)
    : inner_(std::make_unique<webrtc::RtcEventLogFactory>(task_queue_factory)) {}

BandwidthEstimateEventLogFactory::~BandwidthEstimateEventLogFactory() = default;

std::unique_ptr<webrtc::RtcEventLog> BandwidthEstimateEventLogFactory::Create(
    webrtc::RtcEventLog::EncodingType encoding_type) const {
  return std::make_unique<BandwidthEstimateEventLog>(inner_->Create(encoding_type));
}

std::unique_ptr<webrtc::RtcEventLog> BandwidthEstimateEventLogFactory::CreateRtcEventLog(
    webrtc::RtcEventLog::EncodingType encoding_type) {
  // Both factory entry points return a watched log.
  return Create(encoding_type);
}

}  // namespace remoting
