// The one place where the session core gets its parts. The factory hands
// the core a RemotingParts; tests hand it one with fakes. A part that this
// build does not provide comes back null, and the core then skips whatever
// would use it.
#pragma once

#include <memory>

#include "modules/audio_device/include/audio_device.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_base.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_base.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"
#include "remoting/src/remoting_impl/video_decoders/video_sink_interface.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_interface.h"

namespace remoting {

// Construction-time calls run on the main thread while the core is being
// constructed; each returns a new object that the core owns (the capture is
// shared with the media parts). The codec and audio calls run on the main
// thread in Connect, when the peer-connection factory is built.
class RemotingParts {
 public:
  virtual ~RemotingParts() = default;

  // Both roles. The channel is created without an observer.
  virtual std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool is_host) {
    return nullptr;
  }
  // Both roles: the reader of the session arguments.
  virtual std::unique_ptr<ArgsReaderBase> CreateArgsReader() { return nullptr; }

  // Viewer: the overlay.
  virtual std::unique_ptr<ImGuiRendererBase> CreateOverlay(const std::string& local_storage_root) {
    return nullptr;
  }
  // Viewer: the dispatcher of window events and gamepads, reporting to
  // `observer` (the core); `gamepad_states` is the core's four states.
  virtual std::unique_ptr<InputDispatcherBase> CreateInputDispatcher(
      InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
      GamepadState* gamepad_states) {
    return nullptr;
  }
  // Both roles.
  virtual std::unique_ptr<CursorCaptureBase> CreateCursorCapture() { return nullptr; }
  virtual std::unique_ptr<ClipboardHandlerBase> CreateClipboardHandler() { return nullptr; }
  // Both roles; `observer` (the core) hears the cursor and desktop reports.
  virtual std::shared_ptr<VideoCaptureInterface> CreateCapture(CursorVisibilityObserver* observer) {
    return nullptr;
  }
  // Host.
  virtual std::unique_ptr<AttendedDialogBase> CreateAttendedDialog() { return nullptr; }
  virtual std::unique_ptr<AppLauncherBase> CreateAppLauncher() { return nullptr; }
  virtual std::unique_ptr<InputInjectionMouseInterface> CreateMouseInjector() { return nullptr; }
  virtual std::unique_ptr<InputInjectionKeyboardInterface> CreateKeyboardInjector() {
    return nullptr;
  }

  // Peer-connection factory media. Null: no video in that direction, and
  // the built-in audio device of the role.
  virtual std::unique_ptr<webrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      std::weak_ptr<VideoCaptureInterface> capture) {
    return nullptr;
  }
  // Viewer: decoded pictures go to `sink` (the core). Null: the core uses
  // a factory without formats, and the session carries no picture.
  virtual std::unique_ptr<webrtc::VideoDecoderFactory> CreateVideoDecoderFactory(
      VideoSinkInterface* sink, bool h265_444) {
    return nullptr;
  }
  // Viewer, construction: the video renderer.
  virtual std::unique_ptr<VideoRendererInterface> CreateRenderer() { return nullptr; }
  virtual rtc::scoped_refptr<webrtc::AudioDeviceModule> CreateAudioDeviceModule(bool is_host) {
    return nullptr;
  }
};

}  // namespace remoting
