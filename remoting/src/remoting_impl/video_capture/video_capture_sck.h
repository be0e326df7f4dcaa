// The host's screen and sound capture over a capture stream of the first
// display. Pictures are pulled: Capture, on WebRTC's encoder thread, paces
// the frame rate by the frame interval, then asks a stream that grabs on
// demand for a picture (the screen is read then, not on a timer of its
// own) and waits a bounded time for a new picture. Sound is pushed: every
// buffer of the audio queue goes to the one audio callback. The observer
// hears, on the video queue and with no lock of the capture held, when the
// cursor shows or hides, and which rectangle of the desktop the pictures
// show (before the first picture of a new one; none once capture stops).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "api/sequence_checker.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/video_buffers/pixel_buffer.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "rtc_base/thread_annotations.h"

namespace remoting {

// On Linux: X11 MIT-SHM grabs via platform/screen_capture.
class VideoCaptureSCK : public VideoCaptureInterface {
 public:
  // How long one new picture is waited for before the newest is handed
  // out again.
  static constexpr std::chrono::milliseconds kNewFrameWait{30};
  // How long the start waits for the list of displays before it gives up.
  static constexpr std::chrono::milliseconds kShareableContentWait{5000};

  // `observer` (not owned, may be null) must outlive the capture. Any
  // thread; so is the destruction, which no Capture may overlap.
  explicit VideoCaptureSCK(CursorVisibilityObserver* observer,
                           std::chrono::milliseconds content_wait = kShareableContentWait);
  ~VideoCaptureSCK() override;

  // Any thread.
  void SetMaxFpsDuration(uint64_t duration_ms) override;
  // The encoder's queue. After a Release the next Capture may come from
  // another encoder's queue.
  uint8_t Capture(video_buffers::PixelBuffer** image) override;
  void SetAudioCallback(AudioCallback callback) override;
  void Release() override;
  // Makes the next Capture rebuild the stream. Any thread.
  void OnReconfigurationNeeded();
  // When the pixels of the picture handed out last were read from the
  // screen (the epoch before the first). Any thread.
  std::chrono::steady_clock::time_point handed_out_capture_time();

 private:
  class CaptureDelegate;

  uint8_t Init() RTC_RUN_ON(encoder_sequence_);
  // Stops and drops the stream. Unchecked: the destructor stops it on
  // whatever thread it runs.
  void StopStream() RTC_NO_THREAD_SAFETY_ANALYSIS;
  void OnVideoFrame(const screen_capture::SampleBuffer& sample);
  // Tells the observer of a rectangle other than the one it heard last.
  void ReportDisplay(const std::optional<DisplayRect>& rect);
  // Queues the report that no rectangle is captured, after every picture
  // already queued. Any thread.
  void ReportCaptureStopped();
  void OnAudioFrame(const screen_capture::SampleBuffer& sample);

  webrtc::SequenceChecker encoder_sequence_;
  webrtc::SequenceChecker video_sequence_;  // the video queue
  webrtc::SequenceChecker audio_sequence_;  // the audio queue

  // The platform record. The queues and the delegate outlive every stream.
  std::unique_ptr<CaptureDelegate> delegate_;
  std::unique_ptr<screen_capture::DispatchQueue> video_queue_;
  std::unique_ptr<screen_capture::DispatchQueue> audio_queue_;
  std::unique_ptr<screen_capture::Stream> stream_ RTC_GUARDED_BY(encoder_sequence_);
  video_buffers::PixelBufferRef newest_image_;             // frame lock
  video_buffers::PixelBufferRef handed_out_image_;         // frame lock
  std::chrono::steady_clock::time_point newest_time_;       // frame lock
  std::chrono::steady_clock::time_point handed_out_time_;   // frame lock

  std::mutex new_frame_lock_;
  std::condition_variable new_frame_cv_;
  bool new_frame_ = false;

  std::chrono::steady_clock::time_point last_capture_time_ RTC_GUARDED_BY(encoder_sequence_);
  CursorVisibilityObserver* const cursor_observer_;
  bool cursor_visible_ RTC_GUARDED_BY(video_sequence_) = true;
  std::optional<DisplayRect> reported_display_ RTC_GUARDED_BY(video_sequence_);
  std::atomic<bool> reconfiguration_needed_{false};
  std::atomic<uint64_t> frame_interval_ms_{16};
  std::mutex frame_lock_;

  AudioCallbackInfo audio_info_ RTC_GUARDED_BY(audio_sequence_);
  std::mutex audio_callback_lock_;
  AudioCallback audio_callback_;

  const std::chrono::milliseconds content_wait_;
  int reconfiguration_callback_id_ = 0;
};

}  // namespace remoting
