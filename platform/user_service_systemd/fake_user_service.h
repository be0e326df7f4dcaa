// In-memory registry of agents for tests: statuses and failures are scripted,
// calls are counted. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/user_service_systemd/user_service.h"

namespace velmora::user_service {

class FakeServiceRegistry : public std::enable_shared_from_this<FakeServiceRegistry> {
 public:
  struct Agent {
    Status status = Status::kNotRegistered;
    std::string register_error;    // non-empty: Register() fails with it
    std::string unregister_error;  // non-empty: Unregister() fails with it
    int registers = 0;
    int unregisters = 0;
    std::function<void()> on_register;  // runs inside a successful Register()
    std::function<void()> on_unregister;
  };

  static std::shared_ptr<FakeServiceRegistry> Create() { return std::shared_ptr<FakeServiceRegistry>(new FakeServiceRegistry); }

  AppServiceFactory Factory();

  // Edits or reads an agent under the registry's lock.
  void Update(const std::string& plist_name, const std::function<void(Agent&)>& edit);
  Agent Get(const std::string& plist_name);

 private:
  friend class FakeAppService;
  FakeServiceRegistry() = default;
  std::mutex mutex_;
  std::map<std::string, Agent> agents_;
};

}  // namespace velmora::user_service
