/*
 * Chooses the concrete classes behind the session core and builds the core from them. The
 * two-argument CreateRemoting installs the sound producer for a host, takes the default parts and
 * hands over to the three-argument overload, which moves them into a new RemotingImpl. The parts
 * are themselves a factory: building DefaultRemotingParts creates no capture, dialog or renderer,
 * and each Create method makes a fresh object when it is called. The object keeps no state between
 * calls.
 */
#include "remoting/remoting_factory.h"

#include "api/make_ref_counted.h"
#include "platform/pulseaudio/system_sound_producer.h"
#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_device_module_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"
#include "remoting/src/remoting_impl/clipboard_handlers/clipboard_handler_osx.h"
#include "remoting/src/remoting_impl/cursor_capture/cursor_capture_osx.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"
#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"
#include "remoting/src/remoting_impl/input_injection/mouse_injection_osx.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_factory.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_factory.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"

namespace remoting {
namespace {

// The parts that exist in this build; the others come back null.
class DefaultRemotingParts : public RemotingParts {
 public:
  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool is_host) override {
    // The role makes no difference here: `is_host` is ignored, and host and viewer get the same
    // kind of channel.
    return std::make_unique<MQTTSignalingChannel>();
  }
  std::unique_ptr<ArgsReaderBase> CreateArgsReader() override {
    return std::make_unique<ArgsReaderOSX>();
  }
  std::unique_ptr<ImGuiRendererBase> CreateOverlay(const std::string& local_storage_root) override {
    return std::make_unique<ImGuiRendererOSX>(local_storage_root);
  }
  std::unique_ptr<CursorCaptureBase> CreateCursorCapture() override {
    return std::make_unique<CursorCaptureOSX>();
  }
  std::unique_ptr<InputDispatcherBase> CreateInputDispatcher(
      InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
      GamepadState* gamepad_states) override {
    return std::make_unique<InputDispatcherOSX>(observer, overlay, gamepad_states, nullptr);
  }
  std::unique_ptr<AttendedDialogBase> CreateAttendedDialog() override {
    return std::make_unique<AttendedDialogOSX>();
  }
  std::unique_ptr<AppLauncherBase> CreateAppLauncher() override {
    // The null workspace makes the launcher fall back to Workspace::Shared(), and the notice,
    // built without an alert system, falls back to AlertSystem::Default(). Passing a notice
    // matters: without one the launcher registers no failure observer, and a target that does not
    // start is never shown on the host's display. The launcher owns the notice.
    return std::make_unique<AppLauncherOSX>(nullptr, std::make_unique<AppLaunchNotice>());
  }
  std::unique_ptr<InputInjectionMouseInterface> CreateMouseInjector() override {
    return std::make_unique<MouseInjectionOSX>();
  }
  std::unique_ptr<InputInjectionKeyboardInterface> CreateKeyboardInjector() override {
    return std::make_unique<KeyboardInjectionOSX>();
  }
  std::unique_ptr<ClipboardHandlerBase> CreateClipboardHandler() override {
    return std::make_unique<ClipboardHandlerOSX>();
  }
  std::unique_ptr<webrtc::VideoDecoderFactory> CreateVideoDecoderFactory(
      VideoSinkInterface* sink, bool h265_444) override {
    return std::make_unique<VideoDecoderFactory>(sink, h265_444);
  }
  std::unique_ptr<VideoRendererInterface> CreateRenderer() override {
    return std::make_unique<VideoRendererMetal>();
  }
  // Host: the device-less module, the sound coming from the capture;
  // viewer: playout to the default PulseAudio sink.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> CreateAudioDeviceModule(bool is_host) override {
    // Both modules are reference counted, as WebRTC expects of an AudioDeviceModule, so the
    // returned scoped_refptr holds the reference that keeps the module alive.
    if (is_host) return rtc::make_ref_counted<AudioCaptureDeviceModuleOSX>();
    return rtc::make_ref_counted<AudioPlayoutDeviceModule>();
  }
  // Shared rather than unique ownership, because CreateVideoEncoderFactory takes a weak pointer to
  // a capture, which can only be made from a shared one.
  std::shared_ptr<VideoCaptureInterface> CreateCapture(CursorVisibilityObserver* observer) override {
    return std::make_shared<VideoCaptureSCK>(observer);
  }
  std::unique_ptr<webrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      std::weak_ptr<VideoCaptureInterface> capture) override {
    // The weak pointer does not keep the capture alive. The owner of the shared pointer decides
    // how long it lives, and code that goes through the weak one has to lock it and cope with a
    // capture that is gone.
    return std::make_unique<VideoEncoderFactory>(std::move(capture));
  }
};

}  // namespace

std::unique_ptr<RemotingInterface> RemotingFactory::CreateRemoting(
    bool is_host, const std::string& local_storage_root) {
  // The host's capture streams record the system sound: the producer goes in
  // with the parts, before any capture starts.
  if (is_host) pulseaudio::InstallSystemSoundProducer();
  return CreateRemoting(is_host, local_storage_root, DefaultParts());
}

// Installs no sound producer, whatever the role: a caller that brings its own parts for a host
// also decides about the system sound.
std::unique_ptr<RemotingInterface> RemotingFactory::CreateRemoting(
    bool is_host, const std::string& local_storage_root, std::shared_ptr<RemotingParts> parts) {
  return std::make_unique<RemotingImpl>(is_host, local_storage_root, std::move(parts));
}

std::shared_ptr<RemotingParts> RemotingFactory::DefaultParts() {
  // A new parts object on each call, so two cores made with default parts do not share one.
  return std::make_shared<DefaultRemotingParts>();
}

}  // namespace remoting
