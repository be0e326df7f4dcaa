// One stand-in per part interface of part_interfaces.h, for the tests of the
// core and of the parts that talk to it. Each records what it is told and is
// safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_buffers/pixel_buffer.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting::testing {

// The host's capture: hands out one NV12 picture, or the scripted statuses
// first; keeps the sound callback, which PushAudio calls as the capture's
// audio queue would (under the capture's callback lock).
class FakeVideoCapture : public VideoCaptureInterface {
 public:
  explicit FakeVideoCapture(int32_t width = 64, int32_t height = 64);

  void SetMaxFpsDuration(uint64_t duration_ms) override;
  uint8_t Capture(video_buffers::PixelBuffer** image) override;
  void SetAudioCallback(AudioCallback callback) override;
  void Release() override;

  // What the next captures answer, in order, before the picture again
  // (kCaptureOk hands the picture out).
  void SetStatuses(std::deque<uint8_t> statuses);
  // Planar float sound: one vector per channel, of equal lengths.
  void PushAudio(const std::vector<std::vector<float>>& planes, uint32_t sample_rate = 48000);
  void PushAudioRaw(const void* data, size_t byte_count, const AudioCallbackInfo& info);

  int captures() const { return captures_; }
  int releases() const { return releases_; }
  // The last frame interval set, and how often one was.
  uint64_t max_fps_duration() const { return max_fps_duration_; }
  int max_fps_calls() const { return max_fps_calls_; }
  bool audio_callback_installed() const;
  int audio_callback_installs() const;

 private:
  const video_buffers::PixelBufferRef image_;
  std::mutex statuses_lock_;
  std::deque<uint8_t> statuses_;
  std::atomic<int> captures_{0};
  std::atomic<int> releases_{0};
  std::atomic<uint64_t> max_fps_duration_{0};
  std::atomic<int> max_fps_calls_{0};
  mutable std::mutex audio_lock_;
  AudioCallback audio_callback_;
  int audio_installs_ = 0;
};

// The core's side of the capture's reports.
class FakeCursorVisibilityObserver : public CursorVisibilityObserver {
 public:
  void OnCursorVisibilityChanged(bool visible) override;
  void OnDesktopSizeChanged() override {}
  void OnCapturedDisplayChanged(const std::optional<DisplayRect>& rect) override;
  // Every report, in order.
  std::vector<bool> reports() const;
  std::vector<std::optional<DisplayRect>> display_reports() const;

 private:
  mutable std::mutex lock_;
  std::vector<bool> reports_;
  std::vector<std::optional<DisplayRect>> display_reports_;
};

// The host's mouse injection, first to hear the data channel's messages.
class FakeMouseInjector : public InputInjectionMouseInterface {
 public:
  void OnMessage(const remoting_proto::ControlMessage& message) override;
  void OnCursorVisibilityChanged(bool) override {}
  void OnDesktopSizeChanged() override {}
  void SetCapturedDisplay(const std::optional<DisplayRect>& rect) override;
  void ReleaseHeld() override;

  // One captured display handed over, and the thread it came on.
  struct DisplayReport {
    std::optional<DisplayRect> rect;
    std::thread::id thread;
  };

  // Called at each ReleaseHeld.
  void set_on_release_held(std::function<void()> callback);
  // Every message, in order.
  std::vector<remoting_proto::ControlMessage> Messages() const;
  std::vector<DisplayReport> display_reports() const;
  int releases() const { return releases_; }

 private:
  mutable std::mutex lock_;
  std::vector<remoting_proto::ControlMessage> messages_;
  std::vector<DisplayReport> display_reports_;
  std::function<void()> on_release_held_;
  std::atomic<int> releases_{0};
};

// The host's keyboard injection, after the mouse on the data channel.
class FakeKeyboardInjector : public InputInjectionKeyboardInterface {
 public:
  void OnMessage(const remoting_proto::ControlMessage& message) override;
  void ReleaseHeld() override;

  // Called at each ReleaseHeld.
  void set_on_release_held(std::function<void()> callback);
  std::vector<remoting_proto::ControlMessage> Messages() const;
  int releases() const { return releases_; }

 private:
  mutable std::mutex lock_;
  std::vector<remoting_proto::ControlMessage> messages_;
  std::function<void()> on_release_held_;
  std::atomic<int> releases_{0};
};

// The host's launcher: hands each launch target to a callback.
class FakeAppLauncher : public AppLauncherBase {
 public:
  void Launch(const std::string& launch_target) override;

  // Called at each Launch with its target.
  void set_on_launch(std::function<void(const std::string&)> callback);

 private:
  mutable std::mutex lock_;
  std::function<void(const std::string&)> on_launch_;
};

// The viewer's cursor capture: capturing and releasing only set the flag,
// and are counted.
class FakeCursorCapture : public CursorCaptureBase {
 public:
  void RequestCursorCapture() override;
  void ReleaseCursorCapture() override;

  int requests() const { return requests_; }
  int releases() const { return releases_; }

 private:
  std::atomic<int> requests_{0};
  std::atomic<int> releases_{0};
};

// Clipboard synchronisation with no clipboard: the peer's contents are
// kept, and they and its chunks are reported to a callback.
class FakeClipboardHandler : public ClipboardHandlerBase {
 public:
  void OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) override;
  void OnDataChannelChunkMessage(const remoting_proto::ClipboardChunkMessage& chunk) override;
  void SetProtocolVersion(uint32_t version) override { protocol_version_ = version; }
  void SetDataChannel(std::weak_ptr<DataChannelProxy>) override {}
  void HandleInputMessage(const WindowMessage&) override {}

  // Called with "clipboard <text>" and "clipboard chunk <id>".
  void set_on_received(std::function<void(const std::string&)> callback);
  // The texts of the peer's whole contents, in order.
  std::vector<std::string> texts() const;
  uint32_t protocol_version() const { return protocol_version_; }

 private:
  void Report(const std::string& line);

  mutable std::mutex lock_;
  std::vector<std::string> texts_;
  std::function<void(const std::string&)> on_received_;
  std::atomic<uint32_t> protocol_version_{0};
};

}  // namespace remoting::testing
