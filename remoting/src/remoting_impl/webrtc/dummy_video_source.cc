/*
 * Feeds pixel-less frames to a sink from a single pump thread, which the first AddOrUpdateSink
 * starts and RemoveSink or the destructor stops. running_ is the switch for the loop; lock_ covers
 * the sink during delivery, and wake_lock_ covers only the sleep.
 */
#include "remoting/src/remoting_impl/webrtc/dummy_video_source.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/webrtc/gpu_video_frame_buffer.h"
#include "rtc_base/time_utils.h"

namespace remoting {

DummyVideoSource::~DummyVideoSource() { StopPump(); }

void DummyVideoSource::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                       const rtc::VideoSinkWants& wants) {
  std::lock_guard<std::mutex> guard(lock_);
  sink_ = sink;
  // The exchange lets only the call that finds the pump stopped start it; a later call just
  // replaces the sink.
  if (!running_.exchange(true)) {
    pump_ = std::async(std::launch::async, [this] { Run(); });
  }
}

void DummyVideoSource::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  // Stopped before lock_ is taken: the pump needs lock_ to deliver, so waiting for it while
  // holding lock_ would deadlock.
  StopPump();
  std::lock_guard<std::mutex> guard(lock_);
  sink_ = nullptr;
}

void DummyVideoSource::StopPump() {
  if (!running_.exchange(false)) return;
  {
    // Taking the lock, even for an empty block, keeps the notification from falling between the
    // pump's check of running_ and its sleep.
    std::lock_guard<std::mutex> guard(wake_lock_);
  }
  wake_.notify_all();
  if (pump_.valid()) pump_.wait();
}

void DummyVideoSource::Run() {
  using Clock = std::chrono::steady_clock;
  while (running_) {
    webrtc::VideoFrame frame =
        webrtc::VideoFrame::Builder()
            .set_id(0)
            .set_video_frame_buffer(
                rtc::make_ref_counted<GpuVideoFrameBuffer>(kFrameWidth, kFrameHeight))
            .set_ntp_time_ms(0)
            .set_timestamp_rtp(0)
            .set_timestamp_us(rtc::TimeMicros())
            .build();
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (sink_) sink_->OnFrame(frame);
    }
    // One cycle: the delivery, then 5 ms of sleep to a fixed deadline.
    const auto deadline = Clock::now() + std::chrono::nanoseconds(5000000);
    std::unique_lock<std::mutex> wait_lock(wake_lock_);
    wake_.wait_until(wait_lock, deadline, [this] { return !running_; });
  }
}

}  // namespace remoting
