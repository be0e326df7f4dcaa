// A stand-in Secret Service for tests: a private D-Bus session bus (its own
// dbus-daemon, no service activation) on which a connection owns the
// Secret Service's name and answers nothing. Every keyring call made
// against it blocks, as one behind an open unlock prompt does, until
// Stop() makes the held calls fail.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace velmora::test {

class SilentSecretService {
 public:
  SilentSecretService();
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  // Whether the bus runs and the name is owned.
  bool running() const { return connection_ != nullptr; }
  // The bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // Calls that reached the service and got no answer.
  int held_calls() const { return held_; }
  // Leaves the bus: the daemon fails every held call at once, and later
  // calls find no service.
  void Stop();

 private:
  friend struct SilentSecretServiceFilter;

  std::string folder_;
  std::string address_;
  pid_t daemon_ = -1;
  GDBusConnection* connection_ = nullptr;
  std::atomic<int> held_ = 0;
};

}  // namespace velmora::test
