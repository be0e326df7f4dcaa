#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/video/video_frame.h"

namespace remoting {

// The host's placeholder video source: a frame-pump thread hands the one sink
// a pixel-less frame every 5 ms; the encoder ignores it and encodes the
// newest captured screen image instead.
class DummyVideoSource : public webrtc::Notifier<webrtc::VideoTrackSourceInterface> {
 public:
  // Placeholder size: small but non-zero, as WebRTC's checks require.
  static constexpr int kFrameWidth = 16;
  static constexpr int kFrameHeight = 16;

  DummyVideoSource() = default;
  ~DummyVideoSource() override;

  // rtc::VideoSourceInterface (WebRTC's worker thread).
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;

  // webrtc::MediaSourceInterface / VideoTrackSourceInterface.
  SourceState state() const override { return state_; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return true; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  bool GetStats(Stats* stats) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<webrtc::RecordableEncodedFrame>* sink) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<webrtc::RecordableEncodedFrame>* sink) override {}
  void ProcessConstraints(const webrtc::VideoTrackSourceConstraints& constraints) override {}

 private:
  void Run();
  void StopPump();

  std::mutex lock_;  // guards sink_
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
  std::atomic<bool> running_{false};
  // Wakes the pump's sleep when it stops.
  std::mutex wake_lock_;
  std::condition_variable wake_;
  std::future<void> pump_;
  const SourceState state_ = kInitializing;
};

}  // namespace remoting
