#pragma once

#include <string>

namespace remoting {

// Broker trust-store provider: a file holding the certificate(s) the MQTT
// client verifies the broker against.
class RootCA {
 public:
  virtual ~RootCA() = default;

  // Path of the certificate file; empty when none could be written.
  std::string GetPath() const { return path_; }

 protected:
  std::string path_;
};

}  // namespace remoting
