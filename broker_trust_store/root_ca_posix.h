#pragma once

#include <string_view>

#include "broker_trust_store/root_ca.h"

namespace remoting {

// Writes the broker root certificate to a fresh file "kqzXXXXXX" in the
// user's runtime folder ($XDG_RUNTIME_DIR, which must be private to this
// user), or without one in "$TMPDIR/velmora-<uid>" (made 0700). The file is
// created by mkstemp (mode 0600) and written through the descriptor mkstemp
// returned, so nothing else can swap the path in between; no other user
// can list the folder, nor place a file under its name. Construction never
// throws; failures are logged and leave the path empty.
//
// The file outlives the provider: the MQTT client reads it again on every
// automatic reconnect. Whoever owns the connection removes it (see
// RemoveFile) once the client is gone.
class RootCAPosix : public RootCA {
 public:
  // Uses BrokerRootCertificate() (the built-in certificate unless a CA file
  // is configured).
  RootCAPosix();
  // Uses the given PEM text.
  explicit RootCAPosix(std::string_view pem);
  ~RootCAPosix() override;

  RootCAPosix(const RootCAPosix&) = delete;
  RootCAPosix& operator=(const RootCAPosix&) = delete;

  // Removes a certificate file made by a provider; an empty path is ignored.
  static void RemoveFile(const std::string& path);

 private:
  void Write(std::string_view pem);

  int fd_ = -1;
};

}  // namespace remoting
