#include "broker_trust_store/root_ca_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "broker_trust_store/root_ca_certificate.h"
#include "platform/private_folder/private_folder.h"

namespace remoting {

namespace {

constexpr char kTemplate[] = "kqzXXXXXX";

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> BrokerRootCertificate() {
  const char* file = std::getenv(kBrokerCaFileVariable);
  if (file == nullptr || *file == '\0') return std::string(kAmazonRootCA1Pem);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad() || text.str().empty()) {
    spdlog::error("Failed to read broker CA file {}", file);
    return std::nullopt;
  }
  return text.str();
}

RootCAPosix::RootCAPosix() {
  std::optional<std::string> pem = BrokerRootCertificate();
  if (pem) Write(*pem);
}

RootCAPosix::RootCAPosix(std::string_view pem) { Write(pem); }

RootCAPosix::~RootCAPosix() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Where the certificate file goes: the user's runtime folder, which only
// they may list, or without one a private folder of theirs in the temporary
// directory; empty, with the reason, when the runtime folder is not private.
std::string TrustStoreFolder(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    std::string folder = velmora::platform::PrivateTemporaryFolder();
    if (folder.empty()) *why = "no private folder in the temporary directory";
    return folder;
  }
  if (auto reason = velmora::platform::NotPrivateFolder(runtime)) {
    *why = std::string("the runtime folder ") + runtime + " is not private: " + *reason;
    return {};
  }
  return runtime;
}

}  // namespace

void RootCAPosix::Write(std::string_view pem) {
  try {
    // The client reads the file again on every reconnect, for as long as
    // hosting runs: a listable folder whose cleaner may remove it would let
    // another user put a certificate of their own under the same name.
    std::string why;
    const std::string dir = TrustStoreFolder(&why);
    if (dir.empty()) {
      spdlog::error("Failed to use CA: {}", why);
      return;
    }
    std::string name = (std::filesystem::path(dir) / kTemplate).string();
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
      spdlog::error("Failed to create temp file");
      return;
    }
    fd_ = fd;
    std::string path(buf.data());
    if (!WriteAll(fd_, pem)) {
      // A partial trust store must not be used.
      spdlog::error("Failed to write CA file: {}", strerror(errno));
      ::unlink(path.c_str());
      return;
    }
    path_ = std::move(path);
  } catch (const std::exception& e) {
    spdlog::error("Failed to use CA: {}", e.what());
  }
}

void RootCAPosix::RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace remoting
