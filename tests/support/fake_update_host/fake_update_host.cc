/*
 * Runs an HTTP or HTTPS server on a loopback port and answers GET requests from state that the
 * test sets under one mutex. A request is recorded first, then answered as the feed, as a stored
 * package or with 404. Package bodies are streamed by a callback that can block on the condition
 * variable until ReleaseHold() or the destructor wakes it, while WaitForHold() tells the test that
 * a transfer has got there.
 */
#include "tests/support/fake_update_host/fake_update_host.h"

#include <httplib.h>

#include "tests/support/common/loopback_http.h"

namespace velmora::test {

FakeUpdateHost::FakeUpdateHost() : FakeUpdateHost(Options{}) {}

FakeUpdateHost::FakeUpdateHost(Options options) : options_(std::move(options)) {
  if (!options_.cert_file.empty() && !options_.key_file.empty()) {
    server_ = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                   options_.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) return;
  // A held transfer blocks its worker thread, so the pool needs spare workers to answer other
  // requests meanwhile.
  server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
  server_->set_keep_alive_timeout(1);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    requests_.push_back(req.path);
    if (req.path == "/updates.json") {
      res.status = feed_status_;
      res.set_content(feed_body_, "application/json");
      return;
    }
    auto it = packages_.find(req.path);
    if (it == packages_.end()) {
      res.status = 404;
      return;
    }
    // The answer works on its own copy, so SetPackage() may replace the entry during a transfer.
    // The body is shared because the provider runs after this handler has returned.
    const Package package = it->second;
    lock.unlock();
    res.status = package.status;
    auto body = std::make_shared<std::string>(package.body);
    // Writes from `offset`, pausing once at the hold; false ends the
    // connection (used when the announced length is longer than the body).
    auto provide = [this, body, hold = package.hold_after](size_t offset, httplib::DataSink& sink) {
      size_t end = body->size();
      // With a 10-byte body and a hold at 4, the first call sends bytes 0 to 3, and the next, at
      // offset 4, waits and then sends the rest.
      if (hold && offset < *hold) end = std::min(end, *hold);
      if (hold && offset == *hold) {
        std::unique_lock l(mutex_);
        ++held_;
        cv_.notify_all();
        cv_.wait(l, [this] { return released_ || stopping_; });
        --held_;
        if (stopping_) return false;
      }
      if (offset >= body->size()) return false;
      return sink.write(body->data() + offset, end - offset);
    };
    if (package.chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream", [provide, body](size_t offset, httplib::DataSink& sink) {
            // Without a length the end must be signalled; `provide` would return false here and
            // break the transfer off.
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            return provide(offset, sink);
          });
    } else {
      res.set_content_provider(package.announced_length.value_or(body->size()),
                               "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  });
  port_ = ServeOnLoopback(*server_, thread_);
}

FakeUpdateHost::~FakeUpdateHost() {
  {
    std::lock_guard lock(mutex_);
    // Set before the server is stopped, since a worker still waiting at its hold would never
    // finish.
    stopping_ = true;
  }
  cv_.notify_all();
  StopServing(*server_, thread_);
}

bool FakeUpdateHost::running() const { return port_ > 0 && server_ && server_->is_running(); }

std::string FakeUpdateHost::base_url() const {
  const bool tls = !options_.cert_file.empty() && !options_.key_file.empty();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeUpdateHost::SetFeed(int status, std::string body) {
  std::lock_guard lock(mutex_);
  feed_status_ = status;
  feed_body_ = std::move(body);
}

void FakeUpdateHost::SetPackage(const std::string& path, Package package) {
  std::lock_guard lock(mutex_);
  packages_[path] = std::move(package);
}

void FakeUpdateHost::ReleaseHold() {
  std::lock_guard lock(mutex_);
  released_ = true;
  cv_.notify_all();
}

bool FakeUpdateHost::WaitForHold(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Once released, a new transfer raises and lowers held_ under one lock, so it is never seen
  // here.
  return cv_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

std::vector<std::string> FakeUpdateHost::requested_paths() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace velmora::test
