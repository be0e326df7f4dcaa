#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "api/rtc_event_log/rtc_event_log.h"
#include "api/rtc_event_log/rtc_event_log_factory_interface.h"
#include "api/task_queue/task_queue_factory.h"

namespace remoting {

// Decides when the bandwidth estimate is worth a log line: the first value,
// then every value that differs by 10 % or more from the last one logged.
// Any thread.
class BandwidthEstimateReporter {
 public:
  // Logs "Bandwidth estimate: {} kbps (was {} kbps)" when `bitrate_bps`
  // moved far enough; returns whether it logged.
  bool OnEstimate(int64_t bitrate_bps);

 private:
  std::mutex lock_;
  std::optional<int64_t> last_logged_bps_;
};

// WebRTC's event log with the estimate watched: the congestion controller
// records each new target rate (the estimate after delay- and loss-based
// limits) as an event; this log passes those to a reporter and every event
// on to WebRTC's own log, which still serves a debug recording. Each target
// is also published as the host's estimate (bandwidth_estimate.h) until the
// log ends.
class BandwidthEstimateEventLog : public webrtc::RtcEventLog {
 public:
  explicit BandwidthEstimateEventLog(std::unique_ptr<webrtc::RtcEventLog> inner);
  ~BandwidthEstimateEventLog() override;

  bool StartLogging(std::unique_ptr<webrtc::RtcEventLogOutput> output,
                    int64_t output_period_ms) override;
  void StopLogging() override;
  void StopLogging(std::function<void()> callback) override;
  void Log(std::unique_ptr<webrtc::RtcEvent> event) override;

 private:
  const std::unique_ptr<webrtc::RtcEventLog> inner_;
  BandwidthEstimateReporter reporter_;
};

// Makes a BandwidthEstimateEventLog over WebRTC's event log for each peer
// connection. The task queue factory must outlive the logs.
class BandwidthEstimateEventLogFactory : public webrtc::RtcEventLogFactoryInterface {
 public:
  explicit BandwidthEstimateEventLogFactory(webrtc::TaskQueueFactory* task_queue_factory);
  ~BandwidthEstimateEventLogFactory() override;

  std::unique_ptr<webrtc::RtcEventLog> Create(
      webrtc::RtcEventLog::EncodingType encoding_type) const override;
  std::unique_ptr<webrtc::RtcEventLog> CreateRtcEventLog(
      webrtc::RtcEventLog::EncodingType encoding_type) override;

 private:
  const std::unique_ptr<webrtc::RtcEventLogFactoryInterface> inner_;
};

}  // namespace remoting
