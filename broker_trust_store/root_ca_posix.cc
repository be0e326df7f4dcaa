#include "broker_trust_store/root_ca_posix.h"

#include <errno.h>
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

void RootCAPosix::Write(std::string_view pem) {
  try {
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::string name = (dir / kTemplate).string();
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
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
