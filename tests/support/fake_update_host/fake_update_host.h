// A fake download host for tests of the update check and download: serves
// the update feed at "/updates.json" and packages at paths of the test's
// choice on 127.0.0.1 (plain HTTP, or HTTPS with a test certificate).
// Packages can answer any status, announce a length other than what they
// send, come without a length, and hold mid-way until the test lets them
// go on. Test code only; thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::test {

class FakeUpdateHost {
 public:
  struct Options {
    // Both set: HTTPS with this certificate chain and key (PEM files).
    std::string cert_file;
    std::string key_file;
  };

  struct Package {
    std::string body;
    int status = 200;
    // Content-Length sent; none: the body's length. A value above the body's
    // length makes the host close the connection after the body.
    std::optional<std::size_t> announced_length;
    // No Content-Length at all (chunked transfer).
    bool chunked = false;
    // After this many bytes the transfer waits for ReleaseHold().
    std::optional<std::size_t> hold_after;
  };

  FakeUpdateHost();
  explicit FakeUpdateHost(Options options);
  ~FakeUpdateHost();
  FakeUpdateHost(const FakeUpdateHost&) = delete;
  FakeUpdateHost& operator=(const FakeUpdateHost&) = delete;

  bool running() const;
  // "http://127.0.0.1:<port>" or "https://..."; no trailing slash.
  std::string base_url() const;

  // The answer of GET /updates.json (404 until set).
  void SetFeed(int status, std::string body);
  // `path` begins with '/'.
  void SetPackage(const std::string& path, Package package);
  std::string Url(const std::string& path) const { return base_url() + path; }

  // Lets held transfers go on (and every later one pass its hold).
  void ReleaseHold();
  // Waits until a transfer is held.
  bool WaitForHold(std::chrono::milliseconds timeout);

  // Paths of the requests received, in order.
  std::vector<std::string> requested_paths() const;

 private:
  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  int held_ = 0;
  int feed_status_ = 404;
  std::string feed_body_ = "{}";
  std::map<std::string, Package> packages_;
  std::vector<std::string> requests_;
};

}  // namespace velmora::test
