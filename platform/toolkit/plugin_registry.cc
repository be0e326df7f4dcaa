/*
 * Creates a registrar on the first request for a key and returns the same pointer afterwards.
 */
#include "platform/toolkit/plugin_registry.h"

namespace toolkit {

PluginRegistrar* PluginRegistry::RegistrarForPlugin(const std::string& key) {
  auto& slot = registrars_[key];
  if (!slot) {
    slot = std::make_unique<PluginRegistrar>(messenger_);
    keys_.push_back(key);
  }
  return slot.get();
}

}  // namespace toolkit
