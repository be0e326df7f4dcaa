#include "common_code/src/login/loopback_listener.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::login {
namespace {

// A request's path for the log: bounded, control characters replaced.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  return out;
}

}  // namespace

class LoopbackListener::Impl {
 public:
  Impl(state::Executor& executor, std::shared_ptr<spdlog::logger> logger)
      : executor_(executor), logger_(std::move(logger)) {}

  state::Executor& executor_;
  std::shared_ptr<spdlog::logger> logger_;
  httplib::Server server_;
  std::thread listen_thread_;
  std::thread timer_thread_;
  int port_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool finished_ = false;  // the expected request (or time-out) has ended the wait
  std::optional<Expect> expect_;
  state::Completer<std::optional<CallbackQuery>> completer_;

  // Any thread: ends the wait once, on the UI loop.
  void finish(std::optional<CallbackQuery> result, std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
    cv_.notify_all();
    auto completer = completer_;
    executor_.post([completer, result = std::move(result), error] {
      if (error) {
        completer.Fail(error);
      } else {
        completer.Complete(result);
      }
    });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<Expect> expect;
    {
      std::lock_guard lock(mutex_);
      if (!finished_) expect = expect_;
    }
    res.set_header("Cache-Control", "no-store");
    if (!expect) {
      res.status = 404;
      return;
    }
    const bool pathMatches = req.path == expect->path;
    const bool hasCodeAndState = req.has_param("code") && req.has_param("state");
    if (pathMatches && (!expect->requireCodeAndState || hasCodeAndState)) {
      res.status = 200;
      res.set_header("Connection", "close");
      res.set_content(expect->page + "\n", "text/html");
      CallbackQuery query;
      for (const auto& [key, value] : req.params) query.emplace(key, value);
      finish(std::move(query));
      return;
    }
    if (pathMatches && req.has_param("error")) {
      // The identity server sent the browser back without a code.
      res.status = 400;
      res.set_content("Sign-in was not completed. You can close this window.\n", "text/plain");
      finish(std::nullopt);
      return;
    }
    const std::string origin = "http://127.0.0.1";
    logger_->info("Unknown code path: {}=={}; {}=={}; {}=={}", origin, origin, port_, port_,
                  Printable(req.path), expect->path);
    res.status = 404;
  }
};

std::unique_ptr<LoopbackListener> LoopbackListener::Open(int port, state::Executor& executor,
                                                         std::shared_ptr<spdlog::logger> logger,
                                                         std::string* error) {
  auto impl = std::make_shared<Impl>(executor, std::move(logger));
  Impl* raw = impl.get();
  raw->server_.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) {
    raw->handle(req, res);
  });
  // Anything but GET is no browser return either.
  auto refuse = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
  raw->server_.Post(".*", refuse);
  raw->server_.Put(".*", refuse);
  raw->server_.Delete(".*", refuse);
  if (port == 0) {
    raw->port_ = raw->server_.bind_to_any_port("127.0.0.1");
  } else if (raw->server_.bind_to_port("127.0.0.1", port)) {
    raw->port_ = port;
  } else {
    raw->port_ = -1;
  }
  if (raw->port_ <= 0) {
    if (error) *error = "cannot listen on 127.0.0.1 port " + std::to_string(port);
    return nullptr;
  }
  raw->listen_thread_ = std::thread([raw] {
    pthread_setname_np(pthread_self(), "signin_listen");
    raw->server_.listen_after_bind();
  });
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

LoopbackListener::LoopbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() { close(); }

int LoopbackListener::port() const { return impl_->port_; }

state::Task<std::optional<CallbackQuery>> LoopbackListener::wait(Expect expect) {
  const auto timeout = expect.timeout;
  {
    std::lock_guard lock(impl_->mutex_);
    if (impl_->expect_ || impl_->closed_)
      return state::Task<std::optional<CallbackQuery>>::FromError(
          std::make_exception_ptr(std::logic_error("the listener is closed or already waiting")));
    impl_->expect_ = std::move(expect);
  }
  Impl* raw = impl_.get();
  impl_->timer_thread_ = std::thread([raw, timeout] {
    pthread_setname_np(pthread_self(), "signin_timeout");
    std::unique_lock lock(raw->mutex_);
    const bool ended = raw->cv_.wait_for(lock, timeout, [raw] { return raw->finished_ || raw->closed_; });
    lock.unlock();
    if (!ended) {
      raw->logger_->warn("The browser did not come back within {} s", timeout.count() / 1000);
      raw->finish(std::nullopt);
    }
  });
  return impl_->completer_.task();
}

void LoopbackListener::close() {
  {
    std::lock_guard lock(impl_->mutex_);
    if (impl_->closed_) return;
    impl_->closed_ = true;
  }
  impl_->cv_.notify_all();
  impl_->finish(std::nullopt, std::make_exception_ptr(std::runtime_error(
                                  "the sign-in listener closed before the browser returned")));
  // A stop before the listen loop has started would be lost.
  for (int i = 0; i < 200 && !impl_->server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl_->server_.stop();
  if (impl_->listen_thread_.joinable()) impl_->listen_thread_.join();
  if (impl_->timer_thread_.joinable()) impl_->timer_thread_.join();
}

}  // namespace velmora::login
