// Plug-ins of the engine: each registers under a key (its class name) and is
// kept alive by the engine until the engine goes away.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/messenger.h"

namespace toolkit {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  explicit PluginRegistrar(Messenger* messenger) : messenger_(messenger) {}
  Messenger* messenger() const { return messenger_; }
  // Keeps the plug-in for the engine's life.
  void AddPlugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

 private:
  Messenger* messenger_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(Messenger* messenger) : messenger_(messenger) {}
  // Interface thread. The registrar of `key`; asking again for a key gives
  // the same registrar.
  PluginRegistrar* RegistrarForPlugin(const std::string& key);
  // Keys in the order they were first asked for.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  Messenger* messenger_;
  std::vector<std::string> keys_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace toolkit
