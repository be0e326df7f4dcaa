// Linux backing of the service messaging layer: SOCK_SEQPACKET sockets in the
// user's runtime folder, one frame (see ipc_wire.h) per packet.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/local_ipc/local_ipc.h"
#include "platform/local_ipc/ipc_wire.h"

namespace velmora::local_ipc {
namespace {

using Clock = std::chrono::steady_clock;
// Longest wait in one poll call, and so about how late the loop of a quiet socket notices a passed
// deadline or stop_.
constexpr int kPollSliceMs = 50;

// SO_PEERCRED is filled in by the kernel, not by the peer. A failed query counts as another user.
bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  // Needs room for the terminating NUL: with Linux's 108-byte sun_path, a path of 107 characters
  // fits and one of 108 is refused.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one packet; returns its bytes, or nothing on end of stream, error or
// (with `would_block` set) when no packet is waiting. `truncated` is set when
// the packet was larger than a frame may be.
std::optional<std::string> ReceivePacket(int fd, bool& truncated, bool& would_block) {
  std::string buffer(wire::kMaxFrameSize + 1, '\0');
  would_block = false;
  for (;;) {
    // MSG_TRUNC makes recv return the packet's full length even when the buffer is smaller. A
    // 70,000-byte packet gives n = 70000, which sets truncated, while the buffer keeps 65,537
    // bytes.
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) would_block = true;
    // Zero is end of stream; an empty packet looks the same and ends the connection too.
    if (n <= 0) return std::nullopt;
    truncated = static_cast<size_t>(n) > wire::kMaxFrameSize;
    buffer.resize(std::min(static_cast<size_t>(n), buffer.size()));
    return buffer;
  }
}

bool SendPacket(int fd, const std::string& bytes) {
  for (;;) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

// ---------------------------------------------------------------------------
// Client end.

class SocketConnection : public Connection {
 public:
  SocketConnection(std::string name, std::shared_ptr<DispatchQueue> queue, ConnectionOptions options)
      : name_(std::move(name)), queue_(std::move(queue)), options_(std::move(options)) {}

  // Cancel wakes the reader, and the join must happen without mutex_, which ReadLoop takes before
  // it can close the socket and return.
  ~SocketConnection() override {
    Cancel();
    std::thread reader;
    {
      std::lock_guard lock(mutex_);
      reader.swap(reader_);
    }
    if (reader.joinable()) reader.join();
  }

  void SetEventHandler(std::function<void(const Object&)> handler) override {
    std::lock_guard lock(mutex_);
    // Queued event tasks share this object, so replacing the handler does not destroy one that is
    // about to run.
    event_handler_ = std::make_shared<std::function<void(const Object&)>>(std::move(handler));
  }

  void Resume() override {}

  // Connects on first use, records the request as pending and sends it, all under mutex_. The
  // reply is posted to reply_queue and never run here. ReadLoop later settles the pending entry
  // with an answer, a lost connection or a time-out.
  void SendMessageWithReply(const Dictionary& message, std::shared_ptr<DispatchQueue> reply_queue,
                            std::function<void(const Object&)> reply) override {
    std::unique_lock lock(mutex_);
    if (invalid_) {
      lock.unlock();
      reply_queue->Async([reply] { reply(Object(Error::kConnectionInvalid)); });
      return;
    }
    if (fd_ < 0 && !ConnectLocked()) {
      invalid_ = true;
      PostEventLocked(Error::kConnectionInvalid);
      lock.unlock();
      reply_queue->Async([reply] { reply(Object(Error::kConnectionInvalid)); });
      return;
    }
    wire::Frame frame{wire::Kind::kRequest, next_id_++, message};
    auto bytes = wire::Encode(frame);
    // Fails only this request: invalid_ stays false and the socket stays open for smaller
    // messages.
    if (!bytes) {
      lock.unlock();
      spdlog::debug("ipc: message for {} too large", name_);
      reply_queue->Async([reply] { reply(Object(Error::kConnectionInvalid)); });
      return;
    }
    // Must be in pending_ before the send, since a failed send relies on the reader finding it
    // there.
    pending_[frame.id] = Pending{reply_queue, std::move(reply), Clock::now() + options_.reply_timeout};
    if (!SendPacket(fd_, *bytes)) {
      // The reader sees the shutdown and fails every pending reply.
      shutdown(fd_, SHUT_RDWR);
    }
  }

  void Cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    invalid_ = true;
    // Only shuts down; ReadLoop owns the close. Closing here could let the descriptor number be
    // reused while the reader still polls it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }

 private:
  struct Pending {
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const Object&)> reply;
    Clock::time_point deadline;
  };

  // Needs mutex_ held and no open socket. A failure leaves fd_ at -1, and the caller then makes
  // the connection invalid.
  bool ConnectLocked() {
    const std::string dir = options_.runtime_dir.empty() ? RuntimeDirectory() : options_.runtime_dir;
    sockaddr_un addr;
    if (dir.empty() || !FillAddress(dir + "/" + name_, addr)) {
      spdlog::debug("ipc: no usable runtime folder for {}", name_);
      return false;
    }
    // Non-blocking: connecting and sending run under the connection's lock,
    // often on the interface thread, and must not wait for a service that is
    // stopped or stuck (a full backlog or socket buffer fails the request
    // instead; the reader's poll and the reply time-out do the waiting).
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      spdlog::debug("ipc: connect to {} failed: {}", name_, std::strerror(errno));
      close(fd);
      return false;
    }
    if (!PeerIsSameUser(fd)) {
      spdlog::warn("ipc: service {} runs as another user; refused", name_);
      close(fd);
      return false;
    }
    // Joining under mutex_ cannot deadlock: when an old reader exists, fd_ is below zero only
    // after that reader ran CloseLocked with the mutex held, and it returns right afterwards
    // without locking again.
    if (reader_.joinable()) reader_.join();  // the previous reader has closed its socket
    fd_ = fd;
    reader_ = std::thread(&SocketConnection::ReadLoop, this, fd);
    return true;
  }

  void PostEventLocked(Error error) {
    if (!event_handler_) return;
    auto handler = event_handler_;
    queue_->Async([handler, error] { (*handler)(Object(error)); });
  }

  // Closes the socket and fails every pending reply with `error`.
  void CloseLocked(int fd, Error error) {
    close(fd);
    fd_ = -1;
    // kConnectionInterrupted leaves invalid_ alone, so unless Cancel was called the next
    // SendMessageWithReply connects again with a new reader.
    if (error == Error::kConnectionInvalid) invalid_ = true;
    for (auto& [id, p] : pending_) {
      auto reply = std::move(p.reply);
      p.queue->Async([reply, error] { reply(Object(error)); });
    }
    pending_.clear();
    PostEventLocked(error);
  }

  // Runs on reader_ and is the one place that closes an established socket. Each pass polls
  // without the lock, then handles one packet or, when none came, checks the deadlines. Every exit
  // goes through CloseLocked, so no pending reply is left behind.
  void ReadLoop(int fd) {
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      int r = poll(&pfd, 1, kPollSliceMs);
      std::lock_guard lock(mutex_);
      if (r < 0 && errno != EINTR) {
        CloseLocked(fd, Error::kConnectionInterrupted);
        return;
      }
      if (r > 0) {
        bool truncated = false, would_block = false;
        auto packet = ReceivePacket(fd, truncated, would_block);
        if (!packet) {
          if (would_block && !(pfd.revents & (POLLHUP | POLLERR))) continue;
          CloseLocked(fd, cancelled_ ? Error::kConnectionInvalid : Error::kConnectionInterrupted);
          return;
        }
        std::string why = "frame too large";
        auto frame = truncated ? std::nullopt : wire::Decode(*packet, &why);
        if (!frame || frame->kind == wire::Kind::kRequest) {
          spdlog::warn("ipc: bad frame from {}: {}", name_, frame ? "unexpected request" : why);
          CloseLocked(fd, Error::kConnectionInvalid);
          return;
        }
        // The notice only raises an event; the socket stays open and pending replies can still
        // arrive.
        if (frame->kind == wire::Kind::kTerminationNotice) {
          PostEventLocked(Error::kTerminationImminent);
          continue;
        }
        auto it = pending_.find(frame->id);
        // Erased before posting, so a second reply with the same id finds nothing and is ignored.
        if (it != pending_.end()) {
          auto reply = std::move(it->second.reply);
          auto queue = std::move(it->second.queue);
          pending_.erase(it);
          queue->Async([reply, dict = std::move(frame->dictionary)] { reply(Object(dict)); });
        }
        continue;
      }
      const auto now = Clock::now();
      // One overdue request ends the connection for all: the others are failed as well, even with
      // time left. With a 300 ms time-out on a quiet socket, the close comes between 300 and about
      // 350 ms after the send.
      for (const auto& [id, p] : pending_) {
        if (p.deadline <= now) {
          spdlog::debug("ipc: {} did not answer in time", name_);
          CloseLocked(fd, Error::kConnectionInvalid);
          return;
        }
      }
    }
  }

  const std::string name_;
  const std::shared_ptr<DispatchQueue> queue_;
  const ConnectionOptions options_;

  // Guards every member below it.
  std::mutex mutex_;
  std::shared_ptr<std::function<void(const Object&)>> event_handler_;
  std::map<uint64_t, Pending> pending_;
  std::thread reader_;
  // Carries on across reconnects, so an id is not used twice by one connection.
  uint64_t next_id_ = 1;
  int fd_ = -1;
  // Set by a failed connect, a bad frame, a time-out or Cancel, and never cleared.
  bool invalid_ = false;
  // Lets ReadLoop report kConnectionInvalid rather than kConnectionInterrupted for a stream that
  // Cancel ended.
  bool cancelled_ = false;
};

// ---------------------------------------------------------------------------
// Service end.

struct ClientSocket {
  // Held while fd is closed and while a reply is sent, so a reply cannot go to a descriptor number
  // that was closed and reused.
  std::mutex mutex;
  int fd = -1;  // -1 once closed
};

class SocketListener : public Listener {
 public:
  SocketListener(std::string path, int listen_fd, int lock_fd, std::shared_ptr<DispatchQueue> queue)
      : path_(std::move(path)), listen_fd_(listen_fd), lock_fd_(lock_fd), queue_(std::move(queue)) {}

  ~SocketListener() override {
    stop_ = true;
    // After the join no other thread uses clients_; the per-client lock is still needed because
    // replies may be running on the queue.
    if (thread_.joinable()) thread_.join();
    for (auto& client : clients_) {
      std::lock_guard lock(client->mutex);
      if (client->fd >= 0) close(client->fd);
      client->fd = -1;
    }
    // The name is removed while the instance lock is still held. Released first, the lock could go
    // to a new instance, whose fresh socket this unlink would then delete.
    unlink(path_.c_str());
    close(listen_fd_);
    close(lock_fd_);  // releases the instance lock
  }

  void SetRequestHandler(RequestHandler handler) override {
    // The I/O thread reads this pointer without a lock, which is why it has to be set before
    // Resume().
    handler_ = std::make_shared<RequestHandler>(std::move(handler));
  }

  void Resume() override {
    if (!thread_.joinable()) thread_ = std::thread(&SocketListener::Loop, this);
  }

  const std::string& path() const override { return path_; }

 private:
  // Entry i of fds belongs to clients_[i - 1]. Accept appends, and closed clients are erased only
  // after the inner loop, so the indices hold for the whole pass; a client accepted now is first
  // polled on the next one.
  void Loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (auto& client : clients_) fds.push_back({client->fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), kPollSliceMs) <= 0) continue;
      if (fds[0].revents & POLLIN) Accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents) Read(clients_[i - 1]);
      }
      std::erase_if(clients_, [](const std::shared_ptr<ClientSocket>& c) {
        std::lock_guard lock(c->mutex);
        return c->fd < 0;
      });
    }
  }

  void Accept() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!PeerIsSameUser(fd)) {
      spdlog::warn("ipc: refused a connection from another user");
      close(fd);
      return;
    }
    auto client = std::make_shared<ClientSocket>();
    client->fd = fd;
    clients_.push_back(std::move(client));
  }

  static void Drop(const std::shared_ptr<ClientSocket>& client) {
    std::lock_guard lock(client->mutex);
    if (client->fd >= 0) close(client->fd);
    client->fd = -1;
  }

  void Read(const std::shared_ptr<ClientSocket>& client) {
    int fd;
    {
      std::lock_guard lock(client->mutex);
      fd = client->fd;
    }
    bool truncated = false, would_block = false;
    auto packet = ReceivePacket(fd, truncated, would_block);
    if (!packet) {
      if (!would_block) Drop(client);
      return;
    }
    std::string why = "frame too large";
    auto frame = truncated ? std::nullopt : wire::Decode(*packet, &why);
    if (!frame || frame->kind != wire::Kind::kRequest) {
      spdlog::warn("ipc: dropped a client that sent a bad frame: {}", frame ? "not a request" : why);
      Drop(client);
      return;
    }
    auto handler = handler_;
    if (!handler) return;
    const uint64_t id = frame->id;
    std::weak_ptr<ClientSocket> weak = client;
    // The reply holds the client weakly, so a handler that keeps it does not keep the socket open.
    // Once the client is dropped, or when the answer is too large to encode, the call sends
    // nothing.
    Reply reply = [weak, id](const Dictionary& answer) {
      auto c = weak.lock();
      if (!c) return;
      auto bytes = wire::Encode({wire::Kind::kReply, id, answer});
      std::lock_guard lock(c->mutex);
      if (bytes && c->fd >= 0) SendPacket(c->fd, *bytes);
    };
    queue_->Async([handler, dict = std::move(frame->dictionary), reply] { (*handler)(dict, reply); });
  }

  const std::string path_;
  const int listen_fd_;
  const int lock_fd_;
  const std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<RequestHandler> handler_;
  std::vector<std::shared_ptr<ClientSocket>> clients_;  // I/O thread only
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Creates `dir` (mode 0700) when missing; refuses a folder that is not a
// real folder of ours, and tightens a looser mode.
bool EnsurePrivateFolder(const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // lstat does not follow links, so a symlink to a suitable folder is refused too.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *error = dir + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    *error = "cannot restrict " + dir;
    return false;
  }
  return true;
}

}  // namespace

const char* ErrorName(Error error) {
  switch (error) {
    case Error::kConnectionInvalid: return "XPC_ERROR_CONNECTION_INVALID";
    case Error::kConnectionInterrupted: return "XPC_ERROR_CONNECTION_INTERRUPTED";
    case Error::kTerminationImminent: return "XPC_ERROR_TERMINATION_IMMINENT";
  }
  return "XPC_ERROR_UNKNOWN";
}

std::string RuntimeDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset.
  if (xdg && *xdg) return std::string(xdg) + "/velmora";
  const std::string run_user = "/run/user/" + std::to_string(geteuid());
  struct stat st{};
  if (lstat(run_user.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    return run_user + "/velmora";
  }
  return {};
}

std::shared_ptr<Connection> Connection::CreateMachService(const std::string& name,
                                                          std::shared_ptr<DispatchQueue> target_queue,
                                                          ConnectionOptions options) {
  if (options.runtime_dir.empty() && RuntimeDirectory().empty()) return nullptr;
  return std::make_shared<SocketConnection>(name, std::move(target_queue), std::move(options));
}

std::unique_ptr<Listener> Listener::CreateMachService(const std::string& name, std::shared_ptr<DispatchQueue> queue,
                                                      std::string* error, std::string runtime_dir) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string dir = runtime_dir.empty() ? RuntimeDirectory() : runtime_dir;
  if (dir.empty()) {
    *error = "no runtime folder (XDG_RUNTIME_DIR is not set)";
    return nullptr;
  }
  if (!EnsurePrivateFolder(dir, error)) return nullptr;
  const std::string path = dir + "/" + name;
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    *error = "socket path too long: " + path;
    return nullptr;
  }
  int lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    *error = "cannot open the instance lock: " + std::string(std::strerror(errno));
    return nullptr;
  }
  // The lock belongs to the open file, so the kernel drops it when the holder's process ends, and
  // a leftover .lock file blocks nobody.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd);
    *error = "another instance already serves " + name;
    return nullptr;
  }
  // Only the lock holder may do this; without the lock it would remove a running instance's
  // socket.
  unlink(path.c_str());  // a socket left by an instance that died
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // The mode is narrowed before listen, and until listen every connect is refused, so no client
  // gets in under a looser mode.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 16) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    // The message is built first because close can change errno.
    if (fd >= 0) close(fd);
    close(lock_fd);
    return nullptr;
  }
  return std::make_unique<SocketListener>(path, fd, lock_fd, std::move(queue));
}

}  // namespace velmora::local_ipc
