// The interfaces through which the session core drives the parts that live
// in their own folders (capture, cursor capture, clipboard, injection, app
// launcher). Each holds only the operations the core calls; the parts add
// their own. Every part is created through RemotingParts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/corevideo/pixel_buffer.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy_observer.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/window_message.h"

namespace remoting {

// Told by the capture when the host's cursor shows or hides, and when the
// desktop size changes. Implemented by the session core. Capture queues.
class CursorVisibilityObserver {
 public:
  virtual ~CursorVisibilityObserver() = default;
  virtual void OnCursorVisibilityChanged(bool visible) = 0;
  virtual void OnDesktopSizeChanged() = 0;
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
  virtual uint8_t Capture(corevideo::PixelBuffer** image) { *image = nullptr; return kCaptureNoDisplay; }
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

// Clipboard synchronisation in both roles.
class ClipboardHandlerBase {
 public:
  virtual ~ClipboardHandlerBase() = default;
  // A received clipboard content, and one chunk of a large one (signaling
  // thread).
  virtual void OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) = 0;
  virtual void OnDataChannelChunkMessage(const remoting_proto::ClipboardChunkMessage& chunk) = 0;
  // The peer's protocol version once connected (signaling thread).
  virtual void SetProtocolVersion(uint32_t version) = 0;
  // The channel to send on, once it exists (signaling thread).
  virtual void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) = 0;
  // Every window message of the viewer (main thread).
  virtual void HandleInputMessage(const WindowMessage& message) = 0;
};

// The host's mouse injection: receives the data channel's messages before
// the core, and the capture's cursor reports through the core.
class InputInjectionMouseInterface : public DataChannelProxyObserver {
 public:
  virtual void OnCursorVisibilityChanged(bool visible) = 0;
  virtual void OnDesktopSizeChanged() = 0;
};

// The host's keyboard injection.
class InputInjectionKeyboardInterface : public DataChannelProxyObserver {};

// Opens the session's launch target on the host (an empty target opens
// nothing). Main thread or signaling thread.
class AppLauncherBase {
 public:
  virtual ~AppLauncherBase() = default;
  virtual void Launch(const std::string& launch_target) = 0;
};

}  // namespace remoting
