// Test code only: a stand-in sound server on a Unix socket that accepts
// every connection and never answers, as a hung server does.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace pulseaudio::testing {

class SilentServer {
 public:
  // Listens at `path` (it must not exist yet).
  explicit SilentServer(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, 8) != 0) {
      return;
    }
    ok_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client >= 0) {
          clients_.push_back(client);
          ++accepted_;
        }
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int client : clients_) close(client);
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // "unix:<path>", for PULSE_SERVER.
  std::string address() const { return "unix:" + path_; }
  int accepted() const { return accepted_; }

 private:
  const std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;  // the accept thread's
  std::thread thread_;
};

}  // namespace pulseaudio::testing
