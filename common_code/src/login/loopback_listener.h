// The short-lived HTTP listener on 127.0.0.1 that takes the browser's
// return from the identity server.
#pragma once

#include <spdlog/logger.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/executor.h"
#include "platform/state/task.h"

namespace velmora::login {

// The query of the browser's return, decoded.
using CallbackQuery = std::map<std::string, std::string>;

class LoopbackListener {
 public:
  struct Expect {
    std::string path;          // "/callback" or "/logout"
    std::string page;          // the HTML answered to the expected request
    bool requireCodeAndState;  // the sign-in's return; the sign-out's needs neither
    // The sign-in's state: a return to `path` counts only when it carries
    // this "state"; others are answered and ignored. Empty: not checked.
    std::string state;
  };

  // Binds 127.0.0.1 at `port` (0: a free one). None, with the reason in
  // *error, when the port cannot be bound. `executor` is the UI loop that
  // the wait completes on; it must outlive the listener.
  static std::unique_ptr<LoopbackListener> Open(int port, state::Executor& executor,
                                                std::shared_ptr<spdlog::logger> logger,
                                                std::string* error);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const;

  // UI loop; once per listener. Stray requests (another path, the callback
  // without its parameters or without this attempt's state) get 404 and the
  // wait goes on, until the listener is closed. The expected request gets
  // the page and ends the wait with its query; the callback with this
  // attempt's state and an "error" parameter (the user cancelled) ends it
  // with none. Closing first fails the wait.
  state::Task<std::optional<CallbackQuery>> wait(Expect expect);

  // Stops listening: the port is released at once; the server's threads
  // (a connection may still be open) end and are joined on a thread of
  // their own, so the UI loop never waits for them. Idempotent.
  void close();

 private:
  class Impl;
  explicit LoopbackListener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::login
