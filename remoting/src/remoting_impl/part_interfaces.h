// The interfaces through which the session core drives the parts that live
// in their own folders (capture, cursor capture, clipboard, injection, app
// launcher). Each holds only the operations the core calls; the parts add
// their own. Every part is created through RemotingParts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/video_buffers/pixel_buffer.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy_observer.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/window_message.h"

namespace remoting {

// A rectangle of the host's desktop in global display coordinates (pixels).
struct DisplayRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DisplayRect&) const = default;
};

// Told by the capture when the host's cursor shows or hides, when the
// desktop size changes, and which rectangle of the desktop its pictures
// show. Implemented by the session core. Capture queues.
class CursorVisibilityObserver {
 public:
  virtual ~CursorVisibilityObserver() = default;
  virtual void OnCursorVisibilityChanged(bool visible) = 0;
  virtual void OnDesktopSizeChanged() = 0;
  // The rectangle the pictures show from now on, told before the first
  // picture that shows another one; none once the capture has stopped (or
  // grabs no real desktop). The video queue, in order, with no lock of the
  // capture held.
  virtual void OnCapturedDisplayChanged(const std::optional<DisplayRect>& rect) {}
};

// The host's screen and sound capture, shared by the core (owner) and the
// media parts (weak references).
class VideoCaptureInterface {
 public:
  // Capture statuses.
  static constexpr uint8_t kCaptureOk = 0;         // an image was handed out
  static constexpr uint8_t kCaptureNoDisplay = 1;  // "No display found"
  static constexpr uint8_t kCaptureNoImage = 2;    // running, no image yet
  static constexpr uint8_t kCaptureDenied = 3;     // capture refused

  // Describes one buffer handed to the audio callback: 32-bit float
  // samples, one plane of `frame_count` samples per channel, one plane
  // after the other.
  struct AudioCallbackInfo {
    uint32_t sample_rate = 0;
    uint32_t channel_count = 0;
    uint32_t bits_per_sample = 32;
    uint32_t frame_count = 0;
  };
  using AudioCallback =
      std::function<void(const void* data, size_t byte_count, const AudioCallbackInfo& info)>;

  virtual ~VideoCaptureInterface() = default;
  // The viewer's maximum decode time paces the capture. Signaling thread.
  virtual void SetMaxFpsDuration(uint64_t duration_ms) = 0;
  // Encoder thread. Hands out an NV12 ('420v', BT.709 video range) picture
  // that stays valid until the next call; the caller neither retains nor
  // releases it. Returns one of the statuses above.
  virtual uint8_t Capture(video_buffers::PixelBuffer** image) { *image = nullptr; return kCaptureNoDisplay; }
  // Replaces the sound callback (an empty one removes it). Any thread.
  virtual void SetAudioCallback(AudioCallback callback) {}
  // Stops capturing.
  virtual void Release() {}
};

// The viewer's local cursor capture, used while the host's cursor is hidden.
// The flags are read and written from the main thread, the signaling thread
// and the input handler's timer: they are atomic.
class CursorCaptureBase {
 public:
  virtual ~CursorCaptureBase() = default;

  virtual void RequestCursorCapture() = 0;
  virtual void ReleaseCursorCapture() = 0;

  bool IsCursorCaptured() const { return captured_; }
  bool IsCursorCaptureRequired() const { return capture_required_; }
  // Stores the flag; releases a captured cursor when capture is no longer
  // required. Setting it captures nothing by itself.
  void SetCursorCaptureRequired(bool required) {
    capture_required_ = required;
    if (!required && captured_) ReleaseCursorCapture();
  }
  // The session view (stored only). Main thread.
  void SetWindow(void* view) { window_ = view; }
  void* window() const { return window_; }

 protected:
  void set_captured(bool captured) { captured_ = captured; }

 private:
  void* window_ = nullptr;
  std::atomic<bool> captured_{false};
  std::atomic<bool> capture_required_{false};
};

// Clipboard synchronisation in both roles. The base sends local contents
// (whole, or in chunks paced by the channel's queue), and collects received
// chunks; the platform handler watches and writes the local clipboard. The
// logic lives in clipboard_handlers/clipboard_handler_base.cc.
class ClipboardHandlerBase {
 public:
  // Contents up to this size travel as one ClipboardMessage.
  static constexpr size_t kMaxMessageSize = 64511;
  // Larger ones are cut into chunks of this size.
  static constexpr size_t kChunkSize = 64512;
  // Chunks wait while the channel holds more than this share of its queue;
  // the channel's one timer then looks again after this delay.
  static constexpr float kThrottleQueueShare = 0.25f;
  static constexpr int kThrottleRetryMs = 2;
  // While the channel takes nothing, each retry waits twice as long as the
  // one before, up to this; a series that made no progress for the chunk
  // series time-out (after which the peer drops its part anyway) is given
  // up with one log line.
  static constexpr int kThrottleMaxRetryMs = 200;
  // Limits on what a peer may make us buffer: per chunk series and across
  // all series, bytes and the number of series; incomplete series are
  // dropped after the time-out. A local content above the byte limit is not
  // sent, since the peer would drop it.
  static constexpr uint64_t kMaxBufferedBytes = 64ull * 1024 * 1024;
  static constexpr uint32_t kMaxChunkTotal =
      static_cast<uint32_t>((kMaxBufferedBytes + kChunkSize - 1) / kChunkSize);
  static constexpr size_t kMaxOpenSeries = 16;
  static constexpr std::chrono::seconds kChunkSeriesTimeout{30};

  ClipboardHandlerBase();
  // Stops deferred sends (waiting for one that is running) and drops the
  // channel reference and the chunk buffers.
  virtual ~ClipboardHandlerBase();
  ClipboardHandlerBase(const ClipboardHandlerBase&) = delete;
  ClipboardHandlerBase& operator=(const ClipboardHandlerBase&) = delete;

  // A received clipboard content: written to the local clipboard
  // (signaling thread).
  virtual void OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) = 0;
  // Every window message of the viewer (main thread).
  virtual void HandleInputMessage(const WindowMessage& message) = 0;

  // One chunk of a large content; a completed series goes to
  // OnDataChannelMessage (signaling thread).
  virtual void OnDataChannelChunkMessage(const remoting_proto::ClipboardChunkMessage& chunk);
  // The peer's protocol version once connected (signaling thread).
  virtual void SetProtocolVersion(uint32_t version);
  // The channel to send on, once it exists; replaces the channel and the
  // sender queue "clipboard_sender" (chunks deferred on the old queue are
  // dropped). Signaling thread.
  virtual void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel);

  // Sends one local content to the peer; dropped without a channel. A
  // content up to kMaxMessageSize goes at once as one message; a larger one
  // is cut into chunks that the sender queue sends in order while the
  // channel holds at most a quarter of its queue (one timer per channel
  // waits meanwhile). The newest content wins: it replaces a series none of
  // whose chunks went out yet, and waits for one that has begun (the peer
  // would otherwise hold its part), replacing any content waiting already.
  // The platform handler's poll thread.
  void SendClipboardData(const uint8_t* bytes, size_t size, remoting_proto::ClipboardDataType type);

  uint32_t protocol_version() const { return protocol_version_; }

  // True when there is a channel that has not opened yet. Any thread.
  bool ChannelPending() const;

  // Sends waiting on the sender queue (at most one), and the bytes of local
  // contents held for sending (the series on its way and the content
  // waiting for it, each at most kMaxBufferedBytes). Any thread.
  size_t PendingSendTasks() const;
  uint64_t PendingSendBytes() const;

 protected:
  // Drops chunk series that have not completed within the time-out. Called
  // on every received chunk and by the platform handler's poll. Any thread.
  void DropStaleChunkBuffers();
  // Tests shorten the time-out.
  void set_chunk_series_timeout(std::chrono::milliseconds timeout);

 private:
  struct StreamBuffer {
    std::vector<std::string> slots;
    std::vector<bool> filled;
    uint32_t received = 0;
    uint32_t expected_total = 0;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point last_chunk;
  };
  struct Sender;
  struct Outgoing;

  // Sends chunks of the series on its way, then the content waiting, while
  // the channel takes them (sender queue).
  void PumpChunks(uint64_t generation);
  bool HasChannel() const;
  // Posts PumpChunks unless it is posted already (channel_lock_ held).
  void PostPump(Sender& sender, int delay_ms);
  // Drops the series of `id` (chunk_lock_ held).
  void DropSeries(const std::string& id);
  // The channel took no chunk: looks again later, backing off, or gives the
  // series up once it has waited for the time-out (channel_lock_ held).
  void RetryLater(Sender& sender);

  std::atomic<uint32_t> protocol_version_{2};

  // The channel and the sender queue, replaced by SetDataChannel while the
  // poll and deferred sends read them.
  mutable std::mutex channel_lock_;
  std::weak_ptr<DataChannelProxy> data_channel_;
  std::unique_ptr<Sender> sender_;
  uint64_t generation_ = 0;
  std::chrono::milliseconds send_give_up_{kChunkSeriesTimeout};

  std::mutex chunk_lock_;
  std::unordered_map<std::string, StreamBuffer> chunk_buffers_;
  uint64_t buffered_bytes_ = 0;
  std::chrono::milliseconds chunk_series_timeout_{kChunkSeriesTimeout};
};

// The host's mouse injection: receives the data channel's messages before
// the core, and the capture's cursor and display reports through the core.
class InputInjectionMouseInterface : public DataChannelProxyObserver {
 public:
  virtual void OnCursorVisibilityChanged(bool visible) = 0;
  virtual void OnDesktopSizeChanged() = 0;
  // Signaling thread: the rectangle of the desktop the viewer's pictures
  // show, onto which its positions map; none maps them onto the main
  // display.
  virtual void SetCapturedDisplay(const std::optional<DisplayRect>& rect) {}
  // Signaling thread: releases every button still held (the viewer is gone).
  virtual void ReleaseHeld() {}
};

// The host's keyboard injection.
class InputInjectionKeyboardInterface : public DataChannelProxyObserver {
 public:
  // Signaling thread: releases every key still held (the viewer is gone).
  virtual void ReleaseHeld() {}
};

// Opens the session's launch target on the host (an empty target opens
// nothing). Main thread or signaling thread.
class AppLauncherBase {
 public:
  virtual ~AppLauncherBase() = default;
  virtual void Launch(const std::string& launch_target) = 0;
};

}  // namespace remoting
