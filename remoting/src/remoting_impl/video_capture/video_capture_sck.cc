#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <thread>

#include "platform/pulseaudio/pulse_audio.h"

namespace remoting {

namespace sck = screen_capture;
using Clock = std::chrono::steady_clock;

// Passes screen samples to the video handler and sound samples to the audio
// handler; other types are ignored.
class VideoCaptureSCK::CaptureDelegate : public sck::StreamOutput {
 public:
  std::function<void(const sck::SampleBuffer&)> onVideoFrame;
  std::function<void(const sck::SampleBuffer&)> onAudioFrame;

  void DidOutputSampleBuffer(sck::Stream*, const sck::SampleBuffer& sample,
                             sck::OutputType type) override {
    if (type == sck::OutputType::kScreen && onVideoFrame) onVideoFrame(sample);
    if (type == sck::OutputType::kAudio && onAudioFrame) onAudioFrame(sample);
  }
};

VideoCaptureSCK::VideoCaptureSCK(CursorVisibilityObserver* observer,
                                 std::chrono::milliseconds content_wait)
    : delegate_(std::make_unique<CaptureDelegate>()),
      video_queue_(std::make_unique<sck::DispatchQueue>("com.velmora.session.video_queue")),
      audio_queue_(std::make_unique<sck::DispatchQueue>("com.velmora.session.audio_queue")),
      last_capture_time_(Clock::now()),
      cursor_observer_(observer),
      content_wait_(content_wait) {
  // Each checker binds to its sequence at its first check.
  encoder_sequence_.Detach();
  video_sequence_.Detach();
  audio_sequence_.Detach();
  // The sound's queue runs at the level of the sound threads that hand it
  // its blocks, above the media threads that may take the processor for a
  // whole picture; its first task sets that for its one thread.
  audio_queue_->Async([] { pulseaudio::RaiseToAudioPriority(); });
  delegate_->onVideoFrame = [this](const sck::SampleBuffer& s) { OnVideoFrame(s); };
  delegate_->onAudioFrame = [this](const sck::SampleBuffer& s) { OnAudioFrame(s); };
  reconfiguration_callback_id_ =
      sck::RegisterDisplayReconfigurationCallback([this](uint32_t, uint32_t flags) {
        if (flags & sck::kDisplaySetModeFlag) OnReconfigurationNeeded();
      });
}

VideoCaptureSCK::~VideoCaptureSCK() {
  sck::RemoveDisplayReconfigurationCallback(reconfiguration_callback_id_);
  // No Capture runs now (the encoder holds the capture only while it
  // captures), on whatever thread the last owner lets go.
  StopStream();
  ReportCaptureStopped();
  spdlog::info("Releasing capture");
  // Drain the queues before the delegate and the images go.
  video_queue_.reset();
  audio_queue_.reset();
}

void VideoCaptureSCK::SetMaxFpsDuration(uint64_t duration_ms) {
  spdlog::info("FPS limit: {}ms", duration_ms);
  frame_interval_ms_ = duration_ms;
}

void VideoCaptureSCK::SetAudioCallback(AudioCallback callback) {
  std::lock_guard<std::mutex> lock(audio_callback_lock_);
  audio_callback_ = std::move(callback);
}

void VideoCaptureSCK::Release() {
  RTC_DCHECK_RUN_ON(&encoder_sequence_);
  StopStream();
  ReportCaptureStopped();
  spdlog::info("Releasing capture");
  // A new encoder may capture from its own queue.
  encoder_sequence_.Detach();
}

void VideoCaptureSCK::StopStream() {
  if (stream_) {
    stream_->StopCapture([](const std::optional<sck::Error>& error) {
      if (error) {
        spdlog::error("ScreenCapture stop failed: {}", error->description);
      } else {
        spdlog::info("ScreenCapture stopped successfully");
      }
    });
    stream_.reset();
  }
}

void VideoCaptureSCK::OnReconfigurationNeeded() { reconfiguration_needed_ = true; }

uint8_t VideoCaptureSCK::Init() {
  StopStream();
  spdlog::info("Releasing capture");
  spdlog::info("Initializing capture");

  // The handler may run after the wait gave up: it only touches this
  // shared record.
  struct ContentRequest {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<sck::ShareableContent> content;
    int64_t error_code = 0;
  };
  auto request = std::make_shared<ContentRequest>();
  sck::GetShareableContent([request](const std::optional<sck::ShareableContent>& content,
                                     const std::optional<sck::Error>& error) {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (error) {
      spdlog::error("SC error domain={} code={} msg={}", error->domain, error->code,
                    error->description);
      request->error_code = error->code;
    }
    spdlog::info("Shareable content callback {}", content.has_value());
    request->content = content;
    request->done = true;
    request->cv.notify_all();
  });
  std::optional<sck::ShareableContent> content;
  int64_t error_code = 0;
  {
    std::unique_lock<std::mutex> lock(request->mutex);
    if (!request->cv.wait_for(lock, content_wait_, [&] { return request->done; })) {
      spdlog::error("Shareable content request timed out after {}ms", content_wait_.count());
    }
    content = request->content;
    error_code = request->error_code;
  }

  if (error_code == sck::kErrorUserDeclined) return kCaptureDenied;
  if (!content || content->displays.empty()) {
    spdlog::error("No display found");
    return kCaptureNoDisplay;
  }

  sck::ContentFilter filter{content->displays.front()};
  sck::StreamConfiguration config;
  config.captures_audio = true;
  config.sample_rate = 48000;
  config.channel_count = 2;
  config.excludes_current_process_audio = true;
  config.width = filter.content_width();
  config.height = filter.content_height();
  config.shows_cursor = false;
  config.color_matrix = sck::ColorMatrix::kITU_R_709_2;
  config.scales_to_fit = true;
  config.pixel_format = static_cast<uint32_t>(video_buffers::PixelFormat::kNV12);

  stream_ = sck::CreateStream(filter, config);
  if (!stream_) {
    spdlog::error("No display found");
    return kCaptureNoDisplay;
  }
  stream_->AddStreamOutput(delegate_.get(), sck::OutputType::kScreen, video_queue_.get());
  stream_->AddStreamOutput(delegate_.get(), sck::OutputType::kAudio, audio_queue_.get());
  // The handler runs before the stream is gone, and the video queue
  // outlives every stream.
  stream_->StartCapture([this](const std::optional<sck::Error>& error) {
    if (error) {
      spdlog::error("ScreenCapture start failed: {}", error->description);
      ReportCaptureStopped();
    } else {
      spdlog::info("ScreenCapture started successfully");
    }
  });
  return kCaptureOk;
}

uint8_t VideoCaptureSCK::Capture(video_buffers::PixelBuffer** image) {
  RTC_DCHECK_RUN_ON(&encoder_sequence_);
  *image = nullptr;
  if (!stream_ || reconfiguration_needed_.exchange(false)) {
    const uint8_t status = Init();
    if (status >= kCaptureNoDisplay && status <= kCaptureDenied) {
      ReportCaptureStopped();
      return status;
    }
  }

  const uint64_t interval_ms = frame_interval_ms_.load();
  if (interval_ms < 1000) {
    const auto remaining =
        last_capture_time_ + std::chrono::milliseconds(interval_ms) - Clock::now();
    if (remaining > Clock::duration::zero()) std::this_thread::sleep_for(remaining);
  }

  // A stream that grabs on demand is asked now, so that the picture is as
  // old as its grab and no older; an answer to an earlier request that came
  // after its wait had given up is stale by now.
  const bool on_demand = stream_->GrabsOnDemand();
  const Clock::time_point asked = Clock::now();
  if (on_demand) {
    {
      std::lock_guard<std::mutex> lock(new_frame_lock_);
      new_frame_ = false;
    }
    stream_->RequestFrame();
  }
  {
    // A picture of an earlier request that a busy machine delivers only now
    // is not this request's answer: the wait goes on for one read after the
    // request was made.
    auto answered = [&] {
      if (!new_frame_) return false;
      if (!on_demand) return true;
      std::lock_guard<std::mutex> frame_lock(frame_lock_);
      return newest_time_ >= asked;
    };
    std::unique_lock<std::mutex> lock(new_frame_lock_);
    const bool arrived = new_frame_cv_.wait_for(lock, kNewFrameWait, answered);
    new_frame_ = false;
    // Nothing changed: the newest picture goes out again, and the next
    // call asks afresh.
    if (!arrived && on_demand) stream_->CancelFrameRequest();
  }
  last_capture_time_ = Clock::now();

  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!newest_image_) return kCaptureNoImage;
  handed_out_image_ = newest_image_;
  handed_out_time_ = newest_time_;
  *image = handed_out_image_.get();
  return kCaptureOk;
}

Clock::time_point VideoCaptureSCK::handed_out_capture_time() {
  std::lock_guard<std::mutex> lock(frame_lock_);
  return handed_out_time_;
}

void VideoCaptureSCK::OnVideoFrame(const sck::SampleBuffer& sample) {
  RTC_DCHECK_RUN_ON(&video_sequence_);
  video_buffers::PixelBuffer* buffer = sample.GetImageBuffer();
  if (!buffer) return;
  // Told before the picture is handed out, with no lock held: the
  // observer's work (a message on the data channel) may take its time.
  const bool visible = sample.cursor_visible();
  if (cursor_observer_ && visible != cursor_visible_) {
    cursor_observer_->OnCursorVisibilityChanged(visible);
    cursor_visible_ = visible;
  }
  // The rectangle goes before the picture that shows it: positions in the
  // picture map onto it.
  std::optional<DisplayRect> display;
  if (const auto& rect = sample.screen_rect()) {
    display = DisplayRect{rect->x, rect->y, rect->width, rect->height};
  }
  ReportDisplay(display);
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    newest_image_ = video_buffers::PixelBufferRef::Retain(buffer);
    newest_time_ = sample.presentation_time();
  }
  {
    std::lock_guard<std::mutex> lock(new_frame_lock_);
    new_frame_ = true;
  }
  new_frame_cv_.notify_one();
}

void VideoCaptureSCK::ReportDisplay(const std::optional<DisplayRect>& rect) {
  RTC_DCHECK_RUN_ON(&video_sequence_);
  if (rect == reported_display_) return;
  reported_display_ = rect;
  if (cursor_observer_) cursor_observer_->OnCapturedDisplayChanged(rect);
}

void VideoCaptureSCK::ReportCaptureStopped() {
  video_queue_->Async([this] { ReportDisplay(std::nullopt); });
}

void VideoCaptureSCK::OnAudioFrame(const sck::SampleBuffer& sample) {
  RTC_DCHECK_RUN_ON(&audio_sequence_);
  const sck::AudioBuffer* block = sample.GetAudioBuffer();
  if (!block) {
    spdlog::info("Audio sample buffer empty");
    return;
  }
  const void* data = nullptr;
  size_t length = 0;
  if (!sample.GetDataPointer(&data, &length)) {
    spdlog::error("Get audio buffer data failed");
    return;
  }
  const sck::AudioStreamDescription& desc = block->description;
  if (!(desc.format_flags & sck::kAudioFormatFlagIsFloat)) {
    spdlog::error("Audio sample is not float {}", desc.format_flags);
    return;
  }
  if (desc.bits_per_channel != 32) {
    spdlog::error("Unsupported bits per audio channel {}", desc.bits_per_channel);
    return;
  }
  if (!(desc.format_flags & sck::kAudioFormatFlagIsNonInterleaved)) {
    spdlog::error("Audio sample is interleaved {}", desc.format_flags);
    return;
  }
  audio_info_.sample_rate = static_cast<uint32_t>(desc.sample_rate);
  audio_info_.channel_count = desc.channels_per_frame;
  audio_info_.bits_per_sample = 32;
  audio_info_.frame_count = block->frame_count;
  std::lock_guard<std::mutex> lock(audio_callback_lock_);
  if (audio_callback_) audio_callback_(data, length, audio_info_);
}

}  // namespace remoting
