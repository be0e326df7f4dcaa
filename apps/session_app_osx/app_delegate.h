// The viewer's application delegate: when launching has finished it creates
// the session core in viewer mode and connects it.
#pragma once

#include <memory>
#include <string>

#include "remoting/src/remoting_impl/remoting_interface.h"

namespace session_app {

// Main thread only.
class AppDelegate {
 public:
  AppDelegate(std::string local_storage_root, std::string broker_address);
  ~AppDelegate();

  // Creates the viewer's core, gives it a destroy callback that ends the
  // application, and connects it from the standard-input arguments.
  void ApplicationDidFinishLaunching();

  // Tears the session down when the application ends.
  void ApplicationWillTerminate();

 private:
  std::string local_storage_root_;
  std::string broker_address_;
  std::unique_ptr<remoting::RemotingInterface> remoting_instance_;
};

}  // namespace session_app
