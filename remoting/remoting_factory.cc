#include "remoting/remoting_factory.h"

#include "api/make_ref_counted.h"
#include "platform/pulseaudio/system_sound_producer.h"
#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_device_module_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_unavailable.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_log.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"

namespace remoting {
namespace {

// The parts that exist in this build; the others come back null.
class DefaultRemotingParts : public RemotingParts {
 public:
  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool is_host) override {
    return std::make_unique<MQTTSignalingChannel>();
  }
  std::unique_ptr<ArgsReaderBase> CreateArgsReader() override {
    return std::make_unique<ArgsReaderOSX>();
  }
  std::unique_ptr<ImGuiRendererBase> CreateOverlay(const std::string& local_storage_root) override {
    return std::make_unique<ImGuiRendererLog>();
  }
  std::unique_ptr<AttendedDialogBase> CreateAttendedDialog() override {
    return std::make_unique<AttendedDialogUnavailable>();
  }
  // Host: the device-less module, the sound coming from the capture, whose
  // streams record the system sound from here on; viewer: playout to the
  // default PulseAudio sink.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> CreateAudioDeviceModule(bool is_host) override {
    if (is_host) {
      pulseaudio::InstallSystemSoundProducer();
      return rtc::make_ref_counted<AudioCaptureDeviceModuleOSX>();
    }
    return rtc::make_ref_counted<AudioPlayoutDeviceModule>();
  }
};

}  // namespace

std::unique_ptr<RemotingInterface> RemotingFactory::CreateRemoting(
    bool is_host, const std::string& local_storage_root) {
  return CreateRemoting(is_host, local_storage_root, DefaultParts());
}

std::unique_ptr<RemotingInterface> RemotingFactory::CreateRemoting(
    bool is_host, const std::string& local_storage_root, std::shared_ptr<RemotingParts> parts) {
  return std::make_unique<RemotingImpl>(is_host, local_storage_root, std::move(parts));
}

std::shared_ptr<RemotingParts> RemotingFactory::DefaultParts() {
  return std::make_shared<DefaultRemotingParts>();
}

}  // namespace remoting
