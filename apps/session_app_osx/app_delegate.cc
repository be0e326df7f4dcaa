#include "apps/session_app_osx/app_delegate.h"

#include <utility>

#include "platform/appkit/main_loop.h"
#include "remoting/remoting_factory.h"

namespace session_app {

AppDelegate::AppDelegate(std::string local_storage_root, std::string broker_address)
    : local_storage_root_(std::move(local_storage_root)),
      broker_address_(std::move(broker_address)) {}

AppDelegate::~AppDelegate() { ApplicationWillTerminate(); }

void AppDelegate::ApplicationDidFinishLaunching() {
  remoting_instance_ = remoting::RemotingFactory::CreateRemoting(false, local_storage_root_);
  // Any thread: the session's end closes the viewer, which ends the program.
  remoting_instance_->SetDestroyRequestedCallback([] {
    appkit::MainLoop::Shared().PostTask([] { appkit::MainLoop::Shared().Terminate(); });
  });
  remoting_instance_->InitWindow(nullptr);
  remoting_instance_->ConnectFromArgs(broker_address_);
}

void AppDelegate::ApplicationWillTerminate() {
  if (!remoting_instance_) return;
  remoting_instance_->TermWindow();
  remoting_instance_.reset();
}

}  // namespace session_app
