/*
 * Checks the argument reader against real pipes, not just its splitting step. ReadThroughPipe
 * feeds chunks from a writer thread while ReadArgs runs on the test's thread, and the case table
 * varies both the content and how it is cut into writes. Two further tests cover a failing read
 * and a read broken off by signals. In each pipe test the write end must be closed, or the reader
 * waits forever.
 */
#include "process_launcher/osx/args_reader_osx.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace remoting {
namespace {

using Items = std::vector<std::string>;

// Writes `chunks` into a real pipe from another thread, closes it, and reads
// the list back through ArgsReaderOSX.
Items ReadThroughPipe(const std::vector<std::string>& chunks) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // A separate thread, because a write to a full pipe blocks until someone reads, and the reader
  // starts only below.
  std::thread writer([&] {
    for (const auto& chunk : chunks) {
      EXPECT_EQ(write(fds[1], chunk.data(), chunk.size()),
                static_cast<ssize_t>(chunk.size()));
    }
    // This close is the end of input; without it ReadArgs would not return and the join would not
    // be reached.
    close(fds[1]);
  });
  ArgsReaderOSX reader(fds[0]);
  Items items = reader.ReadArgs();
  writer.join();
  close(fds[0]);
  return items;
}

std::vector<std::string> OneBytePerWrite(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  Items expected;
};

TEST(ArgsReaderOSXTest, SplitsWhatArrivesThroughAPipe) {
  const std::string big_token(1500, 't');  // more than one 1,024-byte read
  // The literal is broken before "app" because a hex escape takes in every hex digit that follows,
  // and "a" is one.
  const std::string three = "session\x1ftoken\x1f" "app\x1f";
  // In the read boundary case, 1,023 letters and a separator make 1,024 bytes, so a full read ends
  // exactly on the separator.
  const std::vector<Case> cases = {
      {"three items", {three}, {"session", "token", "app"}},
      {"no trailing separator", {"session\x1ftoken\x1f" "app"}, {"session", "token", "app"}},
      {"adjacent separators", {"a\x1f\x1f" "b\x1f"}, {"a", "", "b"}},
      {"one separator", {"\x1f"}, {""}},
      {"empty input", {}, {}},
      {"four items", {three + "/Applications/Game.app\x1f"},
       {"session", "token", "app", "/Applications/Game.app"}},
      {"five items", {three + "target\x1f" "extra\x1f"},
       {"session", "token", "app", "target", "extra"}},
      {"many small writes", OneBytePerWrite(three), {"session", "token", "app"}},
      {"larger than one read", {"id\x1f" + big_token + "\x1f" "app\x1f"},
       {"id", big_token, "app"}},
      {"separator on a read boundary",
       {std::string(1023, 'x') + "\x1f" + std::string(5, 'y') + "\x1f"},
       {std::string(1023, 'x'), "yyyyy"}},
      {"utf-8 text", {"sess\xc3\xa9\x1f" "tok\x1f" "app\x1f"}, {"sess\xc3\xa9", "tok", "app"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadThroughPipe(c.chunks), c.expected) << c.name;
  }
}

TEST(ArgsReaderOSXTest, ReadErrorGivesEmptyList) {
  // No open descriptor is -1, so the read fails at once with an error other than EINTR and is not
  // repeated.
  ArgsReaderOSX reader(-1);
  EXPECT_TRUE(reader.ReadArgs().empty());
}

// Needed because the default action of SIGUSR1 would end the process.
void NoopHandler(int) {}

TEST(ArgsReaderOSXTest, InterruptedReadIsRepeated) {
  // A handler without SA_RESTART makes the blocked read fail with EINTR.
  struct sigaction sa = {}, old = {};
  sa.sa_handler = NoopHandler;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<bool> done{false};
  Items items;
  std::thread reader_thread([&] {
    ArgsReaderOSX reader(fds[0]);
    items = reader.ReadArgs();
    done = true;
  });
  // Sent ahead of the signals, so the result also shows that bytes read before an interruption are
  // kept.
  const std::string first = "session\x1f";
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Aimed at the reader's thread, since a process-wide signal could land on another. That thread
    // cannot have ended, because the pipe's write end is still open.
    pthread_kill(reader_thread.native_handle(), SIGUSR1);
  }
  const std::string rest = "token\x1f" "app\x1f";
  ASSERT_EQ(write(fds[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(fds[1]);
  reader_thread.join();
  close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(items, (Items{"session", "token", "app"}));
}

}  // namespace
}  // namespace remoting
