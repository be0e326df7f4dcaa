// Request/response messaging with a per-user background service.
//
// A service is reached by name in the user's own domain: the service listens
// on a Unix SOCK_SEQPACKET socket "$XDG_RUNTIME_DIR/velmora/<name>" (the
// folder is kept at mode 0700) and both ends check with SO_PEERCRED that the
// other runs as the same user. A message is a dictionary of byte strings; a
// request is answered with exactly one reply object, which is either a
// dictionary or an error. Every request has a bounded round-trip time: a
// service that does not answer in time yields kConnectionInvalid, and the
// connection is closed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/local_ipc/dispatch_queue.h"

namespace velmora::local_ipc {

// A message: string keys, byte-string values.
class Dictionary {
 public:
  void SetData(const std::string& key, std::string bytes) { values_[key] = std::move(bytes); }
  // The value under `key`, or null when there is none.
  const std::string* GetData(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, std::string>& values() const { return values_; }
  bool operator==(const Dictionary& other) const { return values_ == other.values_; }

 private:
  std::map<std::string, std::string> values_;
};

enum class Error {
  // The service cannot be reached (not running, not ours, cancelled) or did
  // not answer in time. The connection is finished.
  kConnectionInvalid,
  // The service went away while the connection was up; a later request
  // connects again.
  kConnectionInterrupted,
  // The service announced that it is about to exit.
  kTerminationImminent,
};

const char* ErrorName(Error error);

// A reply or an event: either a dictionary or an error.
class Object {
 public:
  Object(Dictionary dictionary) : dictionary_(std::move(dictionary)) {}  // NOLINT
  Object(Error error) : error_(error) {}                                // NOLINT
  bool IsError() const { return error_.has_value(); }
  std::optional<Error> error() const { return error_; }
  // The dictionary, or null for an error.
  const Dictionary* dictionary() const { return error_ ? nullptr : &dictionary_; }

 private:
  Dictionary dictionary_;
  std::optional<Error> error_;
};

// Where services' sockets live: "$XDG_RUNTIME_DIR/velmora", or
// "/run/user/<uid>/velmora" when the variable is unset and that folder
// belongs to us. Empty when neither is available.
std::string RuntimeDirectory();

struct ConnectionOptions {
  std::chrono::milliseconds reply_timeout{10000};
  // Folder holding the service's socket; RuntimeDirectory() when empty.
  std::string runtime_dir;
};

// The client end. All calls are thread-safe. Handlers run on the target queue.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection to the service `name`; nothing is connected until the first
  // message after Resume(). Null when there is no runtime folder at all.
  static std::shared_ptr<Connection> CreateMachService(const std::string& name,
                                                       std::shared_ptr<DispatchQueue> target_queue,
                                                       ConnectionOptions options = {});
  virtual ~Connection() = default;

  // Receives error events (and nothing else: the service sends no other
  // events). Set before Resume().
  virtual void SetEventHandler(std::function<void(const Object&)> handler) = 0;
  virtual void Resume() = 0;
  // Sends `message`; `reply` is called exactly once on `reply_queue` with
  // the service's answer or an error.
  virtual void SendMessageWithReply(const Dictionary& message, std::shared_ptr<DispatchQueue> reply_queue,
                                    std::function<void(const Object&)> reply) = 0;
  // Closes the connection; pending replies receive kConnectionInvalid.
  virtual void Cancel() = 0;
};

// The service end.
class Listener {
 public:
  // Replies to one request; call once, from any thread. Dropping it without a
  // call answers nothing (the client's time-out then applies).
  using Reply = std::function<void(const Dictionary&)>;
  using RequestHandler = std::function<void(const Dictionary& request, Reply reply)>;

  // Listens for the service `name`, creating the runtime folder (0700) when
  // needed. Fails, with a reason in `error`, when the folder is unusable
  // (not ours, not a folder) or another instance already serves the name.
  static std::unique_ptr<Listener> CreateMachService(const std::string& name, std::shared_ptr<DispatchQueue> queue,
                                                     std::string* error, std::string runtime_dir = {});
  virtual ~Listener() = default;

  // Handler for every request, run on the listener's queue. Set before Resume().
  virtual void SetRequestHandler(RequestHandler handler) = 0;
  virtual void Resume() = 0;
  // The socket's path.
  virtual const std::string& path() const = 0;
};

}  // namespace velmora::local_ipc
