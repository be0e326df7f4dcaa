#include "remoting/remoting_factory.h"

#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_unavailable.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_log.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_factory.h"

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
  std::shared_ptr<VideoCaptureInterface> CreateCapture(CursorVisibilityObserver* observer) override {
    return std::make_shared<VideoCaptureSCK>(observer);
  }
  std::unique_ptr<webrtc::VideoEncoderFactory> CreateVideoEncoderFactory(
      std::weak_ptr<VideoCaptureInterface> capture) override {
    return std::make_unique<VideoEncoderFactory>(std::move(capture));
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
