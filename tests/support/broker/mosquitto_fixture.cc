/*
 * Sets up a private TLS mosquitto for a test: the constructor looks for the programs, has openssl
 * make the certificates in the temporary folder, then tries up to three free ports. Failures leave
 * their reason in error_, while running_ alone decides ok(). Start() writes the configuration from
 * options_ and port_, launches the process and waits for the port; Stop() keeps certificates and
 * port, so a later Start() comes back at the same address.
 */
#include "tests/support/broker/mosquitto_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::test {

namespace {

using std::chrono::milliseconds;

bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs a program to completion; its output goes to <dir>/<log>.
bool Run(const TempDir& dir, std::vector<std::string> argv, std::string* error) {
  Subprocess::Options opts;
  opts.argv = std::move(argv);
  opts.stdout_path = dir.File("openssl.out");
  opts.stderr_path = dir.File("openssl.err");
  opts.cwd = dir.path();
  opts.pipe_stdin = false;
  Subprocess p(opts);
  // An empty status means openssl gave no exit code within 30 seconds; that counts as a failure
  // just like a non-zero code.
  std::optional<int> status = p.Wait(milliseconds(30000));
  if (status && *status == 0) return true;
  *error = "openssl failed: " + ReadFile(dir.File("openssl.err"));
  return false;
}

// Ends inside the open [alt] section: MakeCertificates() appends the line it lacks, for instance
// DNS.1 = localhost. The CN here is replaced by -subj in each request.
constexpr char kOpensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = @alt
[alt]
)";

}  // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  if (!HaveProgram("mosquitto") || !HaveProgram("openssl")) {
    error_ = "mosquitto or openssl is not installed";
    return;
  }
  if (!MakeCertificates()) return;
  // The port was free a moment ago; try again if someone took it meanwhile.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    // A new port for each attempt, since the last one may be taken; Start() itself never changes
    // port_.
    port_ = FreePort();
    Start();
  }
}

MosquittoBroker::~MosquittoBroker() { Stop(); }

std::string MosquittoBroker::uri() const {
  return "ssl://localhost:" + std::to_string(port_);
}
std::string MosquittoBroker::ca_file() const { return dir_.File("ca.crt"); }
std::string MosquittoBroker::other_ca_file() const { return dir_.File("other_ca.crt"); }

// Each start has a log file of its own, so the text of earlier runs survives a restart; failed
// starts count too.
std::string MosquittoBroker::Log() const {
  std::string log;
  for (int i = 1; i <= starts_; ++i) log += ReadFile(dir_.File("mosquitto" + std::to_string(i) + ".log"));
  return log;
}

bool MosquittoBroker::MakeCertificates() {
  WriteFile(dir_.File("openssl.cnf"), std::string(kOpensslConfig) + "DNS.1 = " +
                                          options_.server_host + "\n");
  const std::string cnf = dir_.File("openssl.cnf");
  auto make_ca = [&](const std::string& name, const std::string& cn) {
    return Run(dir_,
               {"openssl", "req", "-x509", "-config", cnf, "-extensions", "ca", "-newkey", "ec",
                "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                dir_.File(name + ".key"), "-out", dir_.File(name + ".crt"), "-days", "2",
                "-subj", "/CN=" + cn},
               &error_);
  };
  // The order is fixed: signing the server certificate needs ca.key and server.csr from the steps
  // before. The && chain stops at the first failure, so error_ keeps that step's message.
  return make_ca("ca", "Velmora Test CA") && make_ca("other_ca", "Unrelated Test CA") &&
         Run(dir_,
             {"openssl", "req", "-new", "-config", cnf, "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir_.File("server.key"),
              "-out", dir_.File("server.csr"), "-subj", "/CN=" + options_.server_host},
             &error_) &&
         Run(dir_,
             {"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA",
              dir_.File("ca.crt"), "-CAkey", dir_.File("ca.key"), "-CAcreateserial", "-out",
              dir_.File("server.crt"), "-days", "2", "-extfile", cnf, "-extensions", "server"},
             &error_);
}

bool MosquittoBroker::Start() {
  if (running_) return true;
  ++starts_;
  const std::string log = dir_.File("mosquitto" + std::to_string(starts_) + ".log");
  std::ostringstream conf;
  // Started as root, mosquitto would otherwise drop to its own user and then
  // fail to read the key files in the test's folder.
  if (::geteuid() == 0) conf << "user root\n";
  // With false, the access settings below hold for the whole broker, so they may stand ahead of
  // the listener line.
  conf << "per_listener_settings false\n";
  if (options_.refuse_tokens) {
    // No user in the password file: every user name is refused.
    WriteFile(dir_.File("passwords"), "");
    conf << "allow_anonymous false\n"
         << "password_file " << dir_.File("passwords") << "\n";
  } else {
    conf << "allow_anonymous true\n";
  }
  conf << "persistence false\n"
          "log_dest stderr\n"
          "log_type all\n"
          "connection_messages true\n"
          "listener "
       << port_ << " 127.0.0.1\n"
       << "cafile " << ca_file() << "\n"
       << "certfile " << dir_.File("server.crt") << "\n"
       << "keyfile " << dir_.File("server.key") << "\n";
  WriteFile(dir_.File("mosquitto.conf"), conf.str());

  Subprocess::Options opts;
  opts.argv = {"mosquitto", "-c", dir_.File("mosquitto.conf")};
  opts.stdout_path = log;
  opts.stderr_path = log;
  opts.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(opts);
  // The wait ends early if mosquitto exits, instead of using up the ten seconds. The second
  // Running() is needed because another program on the port would also accept the connection.
  running_ = WaitUntil([&] { return !process_->Running() || PortAccepts(port_); },
                       milliseconds(10000)) &&
             process_->Running();
  if (!running_) {
    error_ = "mosquitto did not start: " + ReadFile(log);
    process_.reset();
  }
  return running_;
}

// Can be called repeatedly, and also when no process was started, as the destructor may do.
void MosquittoBroker::Stop() {
  if (process_) process_->Stop();
  process_.reset();
  running_ = false;
}

}  // namespace velmora::test
