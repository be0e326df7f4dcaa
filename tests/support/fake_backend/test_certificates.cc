/*
 * Makes throwaway certificates for TLS tests by running the openssl program inside a given
 * directory. Two self-signed authorities come first, then two server certificates, both signed by
 * test-ca; other-ca signs neither, so it can serve as an authority that does not vouch for them.
 * The caller gets file paths, or nullopt when openssl is absent or a step fails.
 */
#include <chrono>

#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::test {
namespace {

// The arguments leave out the program name, which is put in front here. Running in dir lets them
// use bare file names. No exit status after 30 seconds counts as failure, as does a non-zero one.
bool RunOpenssl(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  Subprocess::Options options;
  options.argv = std::move(args);
  options.cwd = dir;
  options.pipe_stdin = false;
  options.stdout_path = dir + "/openssl.out";
  options.stderr_path = dir + "/openssl.err";
  Subprocess process(std::move(options));
  const auto status = process.Wait(std::chrono::seconds(30));
  return status && *status == 0;
}

bool MakeCa(const std::string& dir, const std::string& name) {
  return RunOpenssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
                          "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name,
                          "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

std::optional<TestCertificates> MakeTestCertificates(const std::string& dir) {
  if (!HaveProgram("openssl")) return std::nullopt;
  WriteFile(dir + "/server.ext",
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // Signed by the same authority but for a name that is not the loopback address, so only a host
  // name check tells it apart.
  WriteFile(dir + "/other-host.ext",
            "basicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:other.invalid\n");
  // The && chain stops at the first failure and keeps the order: each signing step reads the
  // authority's files and the request made before it.
  const bool ok =
      MakeCa(dir, "test-ca") && MakeCa(dir, "other-ca") &&
      RunOpenssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                       "/CN=127.0.0.1"}) &&
      RunOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "test-ca.pem", "-CAkey",
                       "test-ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                       "-extfile", "server.ext"}) &&
      RunOpenssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", "other-host.key", "-out", "other-host.csr", "-subj",
                       "/CN=other.invalid"}) &&
      RunOpenssl(dir, {"x509", "-req", "-in", "other-host.csr", "-CA", "test-ca.pem", "-CAkey",
                       "test-ca.key", "-CAcreateserial", "-out", "other-host.pem", "-days", "2",
                       "-extfile", "other-host.ext"});
  if (!ok) return std::nullopt;
  // The paths are matched to the struct's fields by position, so their order must follow its
  // declaration.
  return TestCertificates{dir + "/test-ca.pem",    dir + "/other-ca.pem",
                          dir + "/server.pem",     dir + "/server.key",
                          dir + "/other-host.pem", dir + "/other-host.key"};
}

}  // namespace velmora::test
