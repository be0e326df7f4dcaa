// A real mosquitto broker with a TLS listener on 127.0.0.1 for tests.
//
//   velmora::test::MosquittoBroker broker;
//   ASSERT_TRUE(broker.ok()) << broker.error();
//   channel.Connect(id, token, true, broker.uri());   // "ssl://localhost:<port>"
//   // trust broker.ca_file(), e.g. through VELMORA_BROKER_CA_FILE
//
// The fixture makes, with openssl, a test CA, a server certificate for
// "localhost" (or the host name given in Options) signed by it, and a second,
// unrelated CA for negative tests; then starts `mosquitto -c <conf>` on a free
// port (anonymous clients allowed unless Options say otherwise, no
// persistence, everything logged) and
// waits until the port accepts connections. The broker is stopped and every
// file removed when the object goes away. Test code only.
#pragma once

#include <memory>
#include <string>

#include "tests/support/common/test_common.h"

namespace velmora::test {

class MosquittoBroker {
 public:
  struct Options {
    // Host name written into the server certificate (CN and DNS SAN). Use
    // something other than "localhost" to provoke a host-name mismatch.
    std::string server_host = "localhost";
    // The broker's authorizer refuses every token: a client that connects
    // with a user name (as the session program does, the token in it) gets
    // "not authorised" in reply to its connect, as from the real broker's
    // authorizer for a token it does not accept.
    bool refuse_tokens = false;
  };

  MosquittoBroker();
  explicit MosquittoBroker(Options options);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Whether the broker is running and accepting connections; error() says
  // why not.
  bool ok() const { return running_; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  // MQTT server URI for clients: "ssl://localhost:<port>".
  std::string uri() const;
  // PEM file of the CA that signed the broker's certificate.
  std::string ca_file() const;
  // PEM file of an unrelated CA (the broker's certificate does not chain
  // to it).
  std::string other_ca_file() const;
  // Everything the broker has logged so far (connects with client id,
  // clean-session flag, keep-alive and user name; subscriptions; ...).
  std::string Log() const;

  // Stops the broker (clients see the connection drop); Start() brings it
  // back on the same port with fresh, empty state.
  void Stop();
  bool Start();

 private:
  bool MakeCertificates();

  Options options_;
  TempDir dir_{"velmora-broker"};
  std::unique_ptr<Subprocess> process_;
  int port_ = 0;
  int starts_ = 0;
  bool running_ = false;
  std::string error_;
};

}  // namespace velmora::test
