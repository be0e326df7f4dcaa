/*
 * Hands out services that keep only a name and a shared pointer to the registry, so services of
 * the same name see and change the same agent. Registering and unregistering share one path: count
 * the call, apply the scripted failure or the new status, then run the hook.
 */
#include "platform/user_service_systemd/fake_user_service.h"

namespace velmora::user_service {

class FakeAppService : public AppService {
 public:
  FakeAppService(std::shared_ptr<FakeServiceRegistry> registry, std::string name)
      : registry_(std::move(registry)), name_(std::move(name)) {}

  Status status() override { return registry_->Get(name_).status; }

  bool Register(std::string* error) override { return Change(true, error); }
  bool Unregister(std::string* error) override { return Change(false, error); }

 private:
  bool Change(bool registering, std::string* error) {
    std::function<void()> hook;
    {
      std::lock_guard lock(registry_->mutex_);
      // Refused calls are counted too, but leave the status unchanged.
      auto& agent = registry_->agents_[name_];
      (registering ? agent.registers : agent.unregisters)++;
      const std::string& failure = registering ? agent.register_error : agent.unregister_error;
      if (!failure.empty()) {
        if (error) *error = failure;
        return false;
      }
      agent.status = registering ? Status::kEnabled : Status::kNotRegistered;
      hook = registering ? agent.on_register : agent.on_unregister;
    }
    // Runs after the lock is released, so a hook may call Get() or Update().
    if (hook) hook();
    return true;
  }

  std::shared_ptr<FakeServiceRegistry> registry_;
  std::string name_;
};

AppServiceFactory FakeServiceRegistry::Factory() {
  auto self = shared_from_this();
  return [self](const std::string& name) { return std::make_unique<FakeAppService>(self, name); };
}

// The edit runs under the lock; calling Get() from it would deadlock.
void FakeServiceRegistry::Update(const std::string& plist_name, const std::function<void(Agent&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(agents_[plist_name]);
}

FakeServiceRegistry::Agent FakeServiceRegistry::Get(const std::string& plist_name) {
  std::lock_guard lock(mutex_);
  // An unknown name is added with default values.
  return agents_[plist_name];
}

}  // namespace velmora::user_service
