#include "remoting/remoting_factory.h"

#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"

namespace remoting {
namespace {

class DefaultRemotingParts : public RemotingParts {
 public:
  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool is_host) override {
    return std::make_unique<MQTTSignalingChannel>();
  }
  std::unique_ptr<ArgsReaderBase> CreateArgsReader() override {
    return std::make_unique<ArgsReaderOSX>();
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
