#include "common_code/src/login/loopback_listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common_code/src/login/pkce.h"

namespace velmora::login {
namespace {

// A request's path for the log: bounded, control characters replaced.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  return out;
}

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
// let another process of the same user bind the fixed port beside us and
// take the browser's return.
void ListenerSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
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
  std::atomic<bool> listen_returned_ = false;
  int port_ = 0;

  std::mutex mutex_;
  bool closed_ = false;
  bool finished_ = false;  // the expected request (or the close) has ended the wait
  std::optional<Expect> expect_;
  state::Completer<std::optional<CallbackQuery>> completer_;

  // Any thread: ends the wait once, on the UI loop.
  void finish(std::optional<CallbackQuery> result, std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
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
    // A return to this listener counts only with this attempt's state:
    // anything else that reaches the port is answered and ignored.
    const bool stateMatches =
        expect->state.empty() ||
        (req.has_param("state") && ConstantTimeEquals(req.get_param_value("state"), expect->state));
    if (pathMatches && stateMatches && req.has_param("error")) {
      // The identity server sent the browser back without a code.
      res.status = 400;
      res.set_content("Sign-in was not completed. You can close this window.\n", "text/plain");
      finish(std::nullopt);
      return;
    }
    const bool hasCodeAndState = req.has_param("code") && req.has_param("state");
    if (pathMatches && stateMatches && (!expect->requireCodeAndState || hasCodeAndState)) {
      res.status = 200;
      res.set_content(expect->page + "\n", "text/html");
      CallbackQuery query;
      for (const auto& [key, value] : req.params) query.emplace(key, value);
      finish(std::move(query));
      return;
    }
    if (pathMatches) {
      logger_->info("Ignored a return without this attempt's state");
      res.status = 404;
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
  // One request per connection and short time-outs: a browser's idle
  // keep-alive connection (a favicon's 404, a preconnect) would otherwise
  // hold a server thread for seconds after the sign-in has ended.
  raw->server_.set_socket_options(ListenerSocketOptions);
  raw->server_.set_keep_alive_max_count(1);
  raw->server_.set_keep_alive_timeout(1);
  raw->server_.set_read_timeout(std::chrono::seconds(1));
  raw->server_.set_write_timeout(std::chrono::seconds(1));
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
    raw->listen_returned_ = true;
  });
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

LoopbackListener::LoopbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() { close(); }

int LoopbackListener::port() const { return impl_->port_; }

state::Task<std::optional<CallbackQuery>> LoopbackListener::wait(Expect expect) {
  {
    std::lock_guard lock(impl_->mutex_);
    if (impl_->expect_ || impl_->closed_)
      return state::Task<std::optional<CallbackQuery>>::FromError(
          std::make_exception_ptr(std::logic_error("the listener is closed or already waiting")));
    impl_->expect_ = std::move(expect);
  }
  return impl_->completer_.task();
}

void LoopbackListener::close() {
  {
    std::lock_guard lock(impl_->mutex_);
    if (impl_->closed_) return;
    impl_->closed_ = true;
  }
  impl_->finish(std::nullopt, std::make_exception_ptr(std::runtime_error(
                                  "the sign-in listener closed before the browser returned")));
  // Stopping closes the listening socket at once, so the port is free for
  // the next attempt; the threads end within the time-outs above.
  if (impl_->server_.is_running()) impl_->server_.stop();
  std::thread([impl = impl_] {
    pthread_setname_np(pthread_self(), "signin_close");
    // A stop before the listen loop has started would be lost: wait for it.
    while (!impl->server_.is_running() && !impl->listen_returned_)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    impl->server_.stop();
    if (impl->listen_thread_.joinable()) impl->listen_thread_.join();
  }).detach();
}

}  // namespace velmora::login
