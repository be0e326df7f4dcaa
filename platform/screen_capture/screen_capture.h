// Screen and system-sound capture streams: the shareable content (the
// displays that can be captured), a stream over one display that delivers
// screen images and sound buffers to its outputs on serial queues, and the
// display reconfiguration callbacks.
//
// The backing is chosen at run time: the X11 one by default (the first
// monitor of $DISPLAY, grabbed through shared memory), or one installed by
// SetCaptureBackend (tests install the fake capture). Sound comes from the
// audio producer plugged in through audio_producer.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_buffers/pixel_buffer.h"

namespace screen_capture {

// The error code of a capture the user (or the display server) refused.
inline constexpr int64_t kErrorUserDeclined = -3801;

struct Error {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// A rectangle of the desktop in global display coordinates (pixels).
struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct Display {
  uint32_t display_id = 0;
  int32_t width = 0;  // points
  int32_t height = 0;
};

struct ShareableContent {
  std::vector<Display> displays;
};

// What a stream captures: one display, no windows excluded.
struct ContentFilter {
  Display display;
  int32_t content_width() const { return display.width; }
  int32_t content_height() const { return display.height; }
};

enum class ColorMatrix { kITU_R_709_2 };

struct StreamConfiguration {
  bool captures_audio = false;
  int32_t sample_rate = 48000;
  int32_t channel_count = 2;
  bool excludes_current_process_audio = false;
  int32_t width = 0;
  int32_t height = 0;
  bool shows_cursor = true;
  ColorMatrix color_matrix = ColorMatrix::kITU_R_709_2;
  bool scales_to_fit = false;
  uint32_t pixel_format = static_cast<uint32_t>(video_buffers::PixelFormat::kNV12);
};

enum class OutputType : int { kScreen = 0, kAudio = 1 };

// Audio format flags.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamDescription {
  double sample_rate = 0;
  uint32_t format_flags = 0;
  uint32_t bits_per_channel = 0;
  uint32_t channels_per_frame = 0;
};

// One buffer of sound: `frame_count` frames in the described layout. For
// planar (non-interleaved) data the channels follow one another, each
// `frame_count` samples long. `data` is only valid during the delivery.
struct AudioBuffer {
  const void* data = nullptr;
  size_t byte_length = 0;
  AudioStreamDescription description;
  uint32_t frame_count = 0;
};

// A delivered sample: a screen image (with the cursor state at the time of
// the grab, the time the screen was read, and where on the desktop it was
// read) or a sound buffer.
class SampleBuffer {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static SampleBuffer Screen(video_buffers::PixelBufferRef image, bool cursor_visible,
                             Time presentation_time,
                             std::optional<ScreenRect> screen_rect = std::nullopt) {
    SampleBuffer s;
    s.image_ = std::move(image);
    s.cursor_visible_ = cursor_visible;
    s.presentation_time_ = presentation_time;
    s.screen_rect_ = screen_rect;
    return s;
  }
  // A null, empty buffer makes a sample without a data block.
  static SampleBuffer Audio(const AudioBuffer& audio) {
    SampleBuffer s;
    if (audio.data || audio.byte_length) s.audio_ = audio;
    return s;
  }
  // The screen image; null when the sample has none.
  video_buffers::PixelBuffer* GetImageBuffer() const { return image_.get(); }
  bool cursor_visible() const { return cursor_visible_; }
  // When the screen image's pixels were read.
  Time presentation_time() const { return presentation_time_; }
  // The rectangle of the desktop the screen image shows; none when the
  // backing does not grab a real desktop (the fake).
  const std::optional<ScreenRect>& screen_rect() const { return screen_rect_; }
  // The sound buffer; null when the sample carries no data block.
  const AudioBuffer* GetAudioBuffer() const { return audio_ ? &*audio_ : nullptr; }
  // The data of the sound buffer; false when the block cannot be read (a
  // length without data).
  bool GetDataPointer(const void** data, size_t* length) const {
    if (!audio_ || (!audio_->data && audio_->byte_length)) return false;
    *data = audio_->data;
    *length = audio_->byte_length;
    return true;
  }

 private:
  video_buffers::PixelBufferRef image_;
  bool cursor_visible_ = true;
  Time presentation_time_{};
  std::optional<ScreenRect> screen_rect_;
  std::optional<AudioBuffer> audio_;
};

// A serial queue with its own named thread; tasks run one at a time in
// order. Destruction runs the tasks already queued, then joins.
class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  void Async(std::function<void()> task);
  // Tasks queued and not yet finished.
  size_t Pending() const;
  const std::string& label() const { return label_; }

 private:
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
};

class Stream;

// Receives a stream's samples on the queue given with AddStreamOutput.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  virtual void DidOutputSampleBuffer(Stream* stream, const SampleBuffer& sample,
                                     OutputType type) = 0;
};

using CompletionHandler = std::function<void(const std::optional<Error>& error)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // The output (not owned, must outlive the stream) receives samples of
  // `type` on `queue` (not owned, must outlive the stream). False when the
  // type is already taken.
  virtual bool AddStreamOutput(StreamOutput* output, OutputType type, DispatchQueue* queue) = 0;
  // Starts asynchronously; the handler runs on another thread once the
  // stream runs or failed to.
  virtual void StartCapture(CompletionHandler handler) = 0;
  // Stops; the handler runs on another thread once no more samples will be
  // delivered. Destroying a stream stops it and waits.
  virtual void StopCapture(CompletionHandler handler) = 0;

  // Capture on demand. A stream that grabs on demand delivers a screen
  // image only when asked: at once when the screen changed since its last
  // image (or when it cannot tell), otherwise at the next change. One image
  // answers every request made before its grab. Other streams deliver
  // images on their own and ignore requests. Any thread.
  virtual bool GrabsOnDemand() const { return false; }
  virtual void RequestFrame() {}
  // Withdraws a request that no image has answered yet.
  virtual void CancelFrameRequest() {}
};

// The displays that can be captured. The handler runs once, on another
// thread, with the content or with an error.
using ShareableContentHandler =
    std::function<void(const std::optional<ShareableContent>& content, const std::optional<Error>& error)>;
void GetShareableContent(ShareableContentHandler handler);

std::unique_ptr<Stream> CreateStream(const ContentFilter& filter, const StreamConfiguration& config);

// Display reconfiguration: flags of the change.
inline constexpr uint32_t kDisplaySetModeFlag = 8;
using DisplayReconfigurationCallback = std::function<void(uint32_t display_id, uint32_t flags)>;
// Registers a callback (any thread calls it); the returned id unregisters.
int RegisterDisplayReconfigurationCallback(DisplayReconfigurationCallback callback);
void RemoveDisplayReconfigurationCallback(int id);
// Called by backings when a display changed mode (or went away).
void NotifyDisplayReconfiguration(uint32_t display_id, uint32_t flags);

// The backing behind GetShareableContent and CreateStream.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual void GetShareableContent(ShareableContentHandler handler) = 0;
  virtual std::unique_ptr<Stream> CreateStream(const ContentFilter& filter,
                                               const StreamConfiguration& config) = 0;
};
// Installs a backing; null restores the X11 one.
void SetCaptureBackend(std::shared_ptr<CaptureBackend> backend);

// One read of the screen by the X11 backing; true when it succeeded.
using ScreenRead = std::function<bool()>;
// Stands in for each of the X11 backing's screen reads, on its grab thread:
// it may call `read` (at most once) and answers whether the screen was read.
// Tests make reads fail or take long with it.
using ScreenReadHook = std::function<bool(const ScreenRead& read)>;
// The X11 backing; a hook, when given, stands in for every read.
std::shared_ptr<CaptureBackend> CreateX11CaptureBackend(ScreenReadHook hook = nullptr);

}  // namespace screen_capture
