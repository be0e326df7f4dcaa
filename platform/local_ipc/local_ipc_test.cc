/*
 * Exercises the messaging layer from its byte format up to real sockets. The wire tests feed
 * frames to the codec; the fixture tests run a listener or a raw server against a connection in a
 * temporary folder, with one queue per end, and collect error events behind a mutex; the last test
 * checks the queue alone. Replies and events arrive on queue threads, so tests wait on promises or
 * poll Events() before they assert.
 */
#include "platform/local_ipc/local_ipc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "platform/local_ipc/ipc_wire.h"
#include "tests/support/common/test_common.h"

namespace velmora::local_ipc {
namespace {

using namespace std::chrono_literals;

// Independent of the codec's own writer, so a wrong byte order there would show.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// Gives a 13-byte header: kind, eight id bytes of 0x07 and the count.
std::string Header(uint8_t kind, uint32_t count) { return std::string(1, char(kind)) + std::string(8, '\x07') + U32(count); }

TEST(IpcWireTest, RoundTripsADictionary) {
  wire::Frame frame{wire::Kind::kReply, 0x0102030405060708ULL, {}};
  // The explicit length keeps the NUL byte in the value; a plain literal would stop after the
  // first byte.
  frame.dictionary.SetData("response", std::string("\x01\x00\x02", 3));
  frame.dictionary.SetData("", "");
  auto bytes = wire::Encode(frame);
  ASSERT_TRUE(bytes);
  std::string error;
  auto back = wire::Decode(*bytes, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->kind, wire::Kind::kReply);
  EXPECT_EQ(back->id, frame.id);
  EXPECT_EQ(back->dictionary, frame.dictionary);
}

TEST(IpcWireTest, RejectsHostileFrames) {
  const std::string entry = U32(1) + "k" + U32(1) + "v";
  // Each case breaks a rule, and Decode reports the first problem it meets. The short header keeps
  // 10 of 13 bytes, so the id is read and the count is not; 65 entries is one above the limit; the
  // oversized frame has 13 + 4 + 1 + 4 + 4 + 70000 bytes less the 4 of no second key, that is
  // 70022, and fails the size check before any parsing.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "empty frame"},
      {"unknown kind", Header(9, 0), "unknown frame kind"},
      {"kind zero", Header(0, 0), "unknown frame kind"},
      {"short header", Header(1, 0).substr(0, 10), "truncated header"},
      {"too many entries", Header(1, 65), "too many entries"},
      {"count beyond entries", Header(1, 2) + entry, "truncated key"},
      {"key length past end", Header(1, 1) + U32(0xFFFFFFFF) + "k", "truncated key"},
      {"value length past end", Header(1, 1) + U32(1) + "k" + U32(100) + "v", "truncated value"},
      {"missing value length", Header(1, 1) + U32(1) + "k" + "\x01", "truncated value"},
      {"duplicate key", Header(1, 2) + entry + entry, "duplicate key"},
      {"trailing bytes", Header(1, 1) + entry + "x", "trailing bytes"},
      {"oversized", Header(1, 1) + U32(1) + "k" + U32(70000) + std::string(70000, 'x'), "frame too large"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(wire::Decode(c.bytes, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

class LocalIpcTest : public ::testing::Test {
 protected:
  // The folder does not exist until a listener or the test itself creates it.
  void SetUp() override { options_.runtime_dir = dir_.File("velmora"); }
  // The queues' last tasks still use the members below; drain them first.
  void TearDown() override {
    // Resetting drains a queue only if this is the last reference, so a test's listeners and
    // connections must be gone by now; being locals of the test body, they are.
    client_queue_.reset();
    server_queue_.reset();
  }

  std::unique_ptr<Listener> Listen(Listener::RequestHandler handler) {
    std::string error;
    auto listener = Listener::CreateMachService(kName, server_queue_, &error, options_.runtime_dir);
    EXPECT_TRUE(listener) << error;
    if (listener) {
      // The listener's thread reads the handler without a lock, so it goes in before Resume.
      listener->SetRequestHandler(std::move(handler));
      listener->Resume();
    }
    return listener;
  }

  // Sends one request and waits for its reply.
  Object RoundTrip(Connection& connection, const std::string& value) {
    Dictionary request;
    request.SetData("request", value);
    std::promise<Object> reply;
    connection.SendMessageWithReply(request, client_queue_, [&](const Object& o) { reply.set_value(o); });
    auto future = reply.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<Connection> Connect() {
    // Passes a copy of options_, so a test that changes the time-out or the folder must do it
    // before calling Connect.
    auto connection = Connection::CreateMachService(kName, client_queue_, options_);
    connection->SetEventHandler([this](const Object& o) {
      std::lock_guard lock(mutex_);
      if (o.error()) events_.push_back(*o.error());
    });
    connection->Resume();
    return connection;
  }

  std::vector<Error> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  static constexpr char kName[] = "com.example.test.xpc";
  test::TempDir dir_;
  ConnectionOptions options_;
  std::shared_ptr<DispatchQueue> server_queue_ = DispatchQueue::CreateConcurrent("server");
  std::shared_ptr<DispatchQueue> client_queue_ = DispatchQueue::CreateConcurrent("client");
  std::mutex mutex_;
  std::vector<Error> events_;
};

Listener::RequestHandler Echo() {
  return [](const Dictionary& request, Listener::Reply reply) {
    Dictionary answer;
    // Without a "request" entry the answer is an empty dictionary, which still counts as a reply.
    if (auto* value = request.GetData("request")) answer.SetData("response", *value);
    reply(answer);
  };
}

TEST_F(LocalIpcTest, RequestIsAnsweredAndFolderIsPrivate) {
  auto listener = Listen(Echo());
  ASSERT_TRUE(listener);
  struct stat st{};
  ASSERT_EQ(stat(options_.runtime_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto connection = Connect();
  const std::string payload("\x00\x01\xFF", 3);
  Object reply = RoundTrip(*connection, payload);
  ASSERT_TRUE(reply.dictionary());
  ASSERT_TRUE(reply.dictionary()->GetData("response"));
  EXPECT_EQ(*reply.dictionary()->GetData("response"), payload);
}

TEST_F(LocalIpcTest, LooseFolderIsTightenedAndForeignFileRefused) {
  ASSERT_EQ(mkdir(options_.runtime_dir.c_str(), 0777), 0);
  // The mode given to mkdir is cut by the umask, so the loose mode is set explicitly.
  chmod(options_.runtime_dir.c_str(), 0777);
  auto listener = Listen(Echo());
  ASSERT_TRUE(listener);
  struct stat st{};
  stat(options_.runtime_dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  listener.reset();

  // A plain file where the folder should be.
  test::WriteFile(dir_.File("file"), "x");
  std::string error;
  // mkdir fails with EEXIST here, which EnsurePrivateFolder lets pass, and the S_ISDIR check then
  // refuses the file.
  EXPECT_FALSE(Listener::CreateMachService(kName, server_queue_, &error, dir_.File("file")));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST_F(LocalIpcTest, SecondInstanceIsRefused) {
  auto first = Listen(Echo());
  ASSERT_TRUE(first);
  std::string error;
  // Works within one process because flock conflicts between separate opens of the same file. The
  // refusal comes before the unlink, so the first instance's socket name survives.
  EXPECT_FALSE(Listener::CreateMachService(kName, server_queue_, &error, options_.runtime_dir));
  EXPECT_NE(error.find("already serves"), std::string::npos) << error;
  // The first one still answers.
  auto connection = Connect();
  EXPECT_TRUE(RoundTrip(*connection, "x").dictionary());
}

TEST_F(LocalIpcTest, ConcurrentRequestsGetTheirOwnReplies) {
  auto listener = Listen([](const Dictionary& request, Listener::Reply reply) {
    // Answer later ones first to show replies are matched, not ordered.
    const std::string value = *request.GetData("request");
    // Sizes run from 1 to 20, so the first request sleeps 49 ms and the last 30 ms. Up to four
    // handlers sleep at once, the queue's default limit, so a later one can finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 - value.size()));
    Dictionary answer;
    answer.SetData("response", value);
    reply(answer);
  });
  auto connection = Connect();
  constexpr int kCount = 20;
  std::vector<std::promise<std::string>> replies(kCount);
  for (int i = 0; i < kCount; ++i) {
    Dictionary request;
    request.SetData("request", std::string(i + 1, 'a'));
    connection->SendMessageWithReply(request, client_queue_, [&replies, i](const Object& o) {
      replies[i].set_value(o.dictionary() ? *o.dictionary()->GetData("response") : "error");
    });
  }
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(replies[i].get_future().get(), std::string(i + 1, 'a'));
}

TEST_F(LocalIpcTest, MissingServiceIsInvalidAndStaysInvalid) {
  auto connection = Connect();
  Object reply = RoundTrip(*connection, "x");
  EXPECT_EQ(reply.error(), Error::kConnectionInvalid);
  // A service appearing later does not revive a finished connection.
  auto listener = Listen(Echo());
  // invalid_ is already set, so this is answered without a connect attempt.
  EXPECT_EQ(RoundTrip(*connection, "x").error(), Error::kConnectionInvalid);
  // The event and the reply are separate tasks on a concurrent queue, so the event may still be on
  // its way.
  EXPECT_TRUE(test::WaitUntil([&] { return !Events().empty(); }));
  EXPECT_EQ(Events()[0], Error::kConnectionInvalid);
  EXPECT_TRUE(RoundTrip(*Connect(), "x").dictionary());
}

TEST_F(LocalIpcTest, SilentServiceTimesOut) {
  std::vector<Listener::Reply> held;  // never answered
  std::mutex held_mutex;
  auto listener = Listen([&](const Dictionary&, Listener::Reply reply) {
    std::lock_guard lock(held_mutex);
    held.push_back(reply);
  });
  options_.reply_timeout = 300ms;
  auto connection = Connect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RoundTrip(*connection, "x").error(), Error::kConnectionInvalid);
  // The deadline is computed after start was taken, so at least the full 300 ms must have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(test::WaitUntil([&] { return !Events().empty(); }));
}

TEST_F(LocalIpcTest, ServiceExitInterruptsPendingRequest) {
  std::promise<void> received;
  auto listener = Listen([&](const Dictionary&, Listener::Reply) { received.set_value(); });
  auto connection = Connect();
  std::promise<Object> reply;
  Dictionary request;
  request.SetData("request", "x");
  connection->SendMessageWithReply(request, client_queue_, [&](const Object& o) { reply.set_value(o); });
  // Makes sure the request has reached the handler, and so is still pending at the client, when
  // the listener goes away.
  received.get_future().wait();
  // Closes the client's socket, which the connection's reader sees as end of stream.
  listener.reset();
  EXPECT_EQ(reply.get_future().get().error(), Error::kConnectionInterrupted);
  // A new instance is reached through the same connection.
  listener = Listen(Echo());
  // The interruption left the connection usable: its socket is closed but invalid_ is false, so
  // this send connects anew.
  EXPECT_TRUE(RoundTrip(*connection, "y").dictionary());
}

TEST_F(LocalIpcTest, BadFrameFromServiceInvalidatesConnection) {
  // A raw server that answers every packet with garbage.
  ASSERT_EQ(mkdir(options_.runtime_dir.c_str(), 0700), 0);
  const std::string path = options_.runtime_dir + "/" + kName;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  listen(fd, 1);
  std::thread server([fd] {
    int c = accept(fd, nullptr, nullptr);
    char buf[256];
    // Byte 02 is a valid kind, but only seven bytes follow where the id needs eight, so Decode
    // reports a truncated header.
    if (recv(c, buf, sizeof(buf), 0) > 0) send(c, "\x02garbage", 8, MSG_NOSIGNAL);
    recv(c, buf, sizeof(buf), 0);
    close(c);
  });
  auto connection = Connect();
  EXPECT_EQ(RoundTrip(*connection, "x").error(), Error::kConnectionInvalid);
  connection.reset();
  server.join();
  close(fd);
}

// Both ends refuse a peer that runs as another user. Needs root to make one.
TEST_F(LocalIpcTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  constexpr uid_t kNobody = 65534;
  auto listener = Listen(Echo());
  chmod(dir_.path().c_str(), 0755);
  chmod(options_.runtime_dir.c_str(), 0755);  // let the other user reach the socket
  chmod(listener->path().c_str(), 0666);
  // Prepared before fork: the listener's thread makes the process multi-threaded, and a forked
  // child should then keep to async-signal-safe calls, which rules out allocating.
  const std::string request = *wire::Encode({wire::Kind::kRequest, 1, {}});
  const std::string socket_path = listener->path();
  pid_t child = fork();
  // The exit status names the step that failed: 3 for setuid, 4 for connect, 5 when an answer was
  // received. _exit skips the test process's exit handlers.
  if (child == 0) {
    if (setuid(kNobody) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(4);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[64];
    _exit(recv(fd, buf, sizeof(buf), 0) <= 0 ? 0 : 5);  // dropped without an answer
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // And a service run by another user is not trusted by the client.
  test::TempDir other("velmora-other");
  chmod(other.path().c_str(), 0777);
  const std::string path = other.File(kName);
  int sync[2];
  ASSERT_EQ(pipe(sync), 0);
  pid_t server = fork();
  if (server == 0) {
    if (setuid(kNobody) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(4);
    chmod(path.c_str(), 0666);
    listen(fd, 1);
    // Tells the parent that the socket is listening; an earlier connect would fail for another
    // reason yet give the same kConnectionInvalid.
    write(sync[1], "x", 1);
    int c = accept(fd, nullptr, nullptr);
    char buf[256];
    recv(c, buf, sizeof(buf), 0);
    _exit(0);
  }
  char ready;
  ASSERT_EQ(read(sync[0], &ready, 1), 1);
  options_.runtime_dir = other.path();
  EXPECT_EQ(RoundTrip(*Connect(), "x").error(), Error::kConnectionInvalid);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  close(sync[0]);
  close(sync[1]);
}

TEST(DispatchQueueTest, RunsTasksConcurrentlyAndDrainsOnDestruction) {
  std::atomic<int> running{0}, peak{0}, done{0};
  {
    auto queue = DispatchQueue::CreateConcurrent("q", 4);
    for (int i = 0; i < 8; ++i) {
      queue->Async([&] {
        int now = ++running;
        int p = peak.load();
        // Raises peak to now unless it is already as high. A failed exchange reloads p: with now =
        // 3 and another thread having stored 4, the loop ends and 4 stays.
        while (now > p && !peak.compare_exchange_weak(p, now)) {}
        std::this_thread::sleep_for(30ms);
        --running;
        ++done;
      });
    }
  }
  // Leaving the block destroyed the queue on this thread, which joined the workers, so all eight
  // tasks have finished.
  EXPECT_EQ(done, 8);
  EXPECT_GT(peak, 1);
  EXPECT_LE(peak, 4);
}

}  // namespace
}  // namespace velmora::local_ipc
