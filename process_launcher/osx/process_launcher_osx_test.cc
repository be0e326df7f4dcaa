/*
 * Launches real child processes and judges the launcher by what they saw. The fixture names a
 * temporary folder in the environment, which the probe child inherits; the child reads its input
 * to the end and leaves a record there, which WaitRecord picks up by process id. The log goes to a
 * string, so tests can check both the messages and that secure values stay out of them. Later
 * tests cover launches beside other spawns, the life of the process handle, and a child that never
 * reads.
 */
#include "process_launcher/osx/process_launcher_osx.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "process_launcher/osx/process_launcher_osx_probe.h"
#include "tests/support/common/test_common.h"

extern char** environ;

namespace process_launcher {
namespace {

using namespace std::chrono_literals;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before a launch, since a child gets the environment as it is when spawned.
    setenv("VELMORA_PROBE_DIR", probes_.path().c_str(), 1);
    unsetenv("VELMORA_PROBE_SLEEP_MS");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  }
  // The logger's sink writes into log_, which dies with the fixture, so the default logger is
  // replaced first.
  void TearDown() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet")); }

  std::string Probe() const { return velmora::test::ExecutableDir() + "/process_launcher_osx_probe_child"; }
  std::string Log() const { return log_.str(); }
  std::string ProbeFile(pid_t pid) const { return probes_.File(std::to_string(pid) + ".probe"); }

  // Once the file exists it is complete, because the child renames it into place. Gives nothing
  // when the wait gives up or the record cannot be parsed.
  std::optional<probe::Record> WaitRecord(pid_t pid) {
    const std::string file = ProbeFile(pid);
    if (!velmora::test::WaitUntil([&] { return access(file.c_str(), F_OK) == 0; })) return std::nullopt;
    return probe::ReadRecord(file);
  }

  velmora::test::TempDir probes_{"velmora-probe"};
  std::ostringstream log_;
  ProcessLauncherOSX launcher_;
};

TEST_F(LauncherTest, WritesSecureArgumentsOnStandardInputOnly) {
  // Each value is followed by a separator even when it is empty, so three empty values make three
  // bytes, while no values make none.
  const struct {
    std::vector<std::string_view> secure;
    std::string bytes;
  } cases[] = {
      {{"s1", "tok", "app"}, "\x73\x31\x1F\x74\x6F\x6B\x1F\x61\x70\x70\x1F"},
      {{"", "", ""}, "\x1F\x1F\x1F"},
      {{"sess", "a.b.c", "app", "steam://rungameid/1"}, "sess\x1F" "a.b.c\x1F" "app\x1F" "steam://rungameid/1\x1F"},
      {{}, ""},
  };
  // The launching process ignores SIGPIPE and blocks a signal; the child must
  // start with neither.
  struct sigaction ignore{}, old{};
  // An ignored signal stays ignored across exec and the blocked mask is inherited, so the child
  // would have both if the launcher did not reset them.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  for (const auto& c : cases) {
    std::string error;
    auto process = launcher_.LaunchProcess(Probe(), {"--client"}, c.secure, error);
    ASSERT_TRUE(process);
    EXPECT_TRUE(error.empty()) << error;
    auto* posix = static_cast<ProcessPosix*>(process.get());
    auto record = WaitRecord(posix->pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{Probe(), "--client"}));
    EXPECT_EQ(record->stdin_bytes, c.bytes);
    // Neither end of the launcher's pipe may remain open in the child beyond the copy on 0; the
    // probe leaves out the descriptor it lists the folder with.
    EXPECT_EQ(record->fds, "0 1 2 ");
    EXPECT_FALSE(probe::MaskHas(record->sigign, SIGPIPE));
    EXPECT_FALSE(probe::MaskHas(record->sigblk, SIGUSR1));
    EXPECT_TRUE(process->WaitForExit());
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(Log().find("tok"), std::string::npos);
  EXPECT_EQ(Log().find("a.b.c"), std::string::npos);
}

TEST_F(LauncherTest, ValueContainingSeparatorStartsNothing) {
  std::string error;
  auto process = launcher_.LaunchProcess(Probe(), {}, {"s1", "to\x1Fk", "app"}, error);
  EXPECT_FALSE(process);
  EXPECT_EQ(error, "Write secure args failed");
  // The message gives the zero-based position of the value, not the value itself.
  EXPECT_NE(Log().find("Secure argument 1 contains the separator byte"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("to\x1Fk"), std::string::npos);
  // No wait is needed: the values are checked before anything is spawned, so no record can turn up
  // later.
  EXPECT_TRUE(probe::ReadAll(probes_.path()).empty());
}

TEST_F(LauncherTest, MissingProgramIsReportedWithErrno) {
  std::string error;
  auto process = launcher_.LaunchProcess(probes_.File("no-such-program"), {"--client"}, {"s", "t", "a"}, error);
  EXPECT_FALSE(process);
  EXPECT_EQ(error, "Create session process failed");
  // 2 is ENOENT: posix_spawn hands the failed exec's error number back to the parent as its
  // result.
  EXPECT_NE(Log().find("[error] Create session process failed: 2"), std::string::npos) << Log();
}

TEST_F(LauncherTest, ResolvesProgramBesideMainExecutable) {
  std::string error;
  auto process = launcher_.LaunchProcessFromCurrentModulePath("process_launcher_osx_probe_child", {"--client"},
                                                              {"s1", "tok", "app"}, error);
  ASSERT_TRUE(process) << error;
  auto record = WaitRecord(static_cast<ProcessPosix*>(process.get())->pid());
  ASSERT_TRUE(record);
  // The launcher builds the path from its own executable's folder with symbolic links resolved, so
  // the expected path is resolved as well. realpath allocates the result, hence the free.
  char* real = realpath(Probe().c_str(), nullptr);
  EXPECT_EQ(record->argv[0], real);
  free(real);
  process->WaitForExit();

  EXPECT_FALSE(launcher_.LaunchProcessFromCurrentModulePath("velmora_session_missing", {}, {}, error));
}

// Another thread keeps starting long-lived children the ordinary way (no
// descriptor clean-up) while we launch: our children must still reach end of
// input, so no other child may hold a pipe's write end.
TEST_F(LauncherTest, EndOfInputWhileOtherSpawnsRun) {
  // Filled by the other thread alone and read here only after the join, so it needs no lock.
  std::vector<pid_t> sleepers;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      // A sleeper holding a write end would keep a probe waiting for up to 30 seconds.
      char sleep_arg[] = "sleep", secs[] = "30";
      char* argv[] = {sleep_arg, secs, nullptr};
      pid_t pid;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) sleepers.push_back(pid);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::unique_ptr<ProcessInterface>> launched;
  for (int i = 0; i < 20; ++i) {
    std::string error;
    // The secure values are views, and the temporary number string lives until the call returns;
    // by then the launcher has written its bytes.
    launched.push_back(launcher_.LaunchProcess(Probe(), {}, {"s", std::to_string(i), "a"}, error));
    ASSERT_TRUE(launched.back()) << error;
  }
  // A probe writes its record only after reaching end of input, so 20 records mean that all 20
  // children got there.
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return probe::ReadAll(probes_.path()).size() == 20; }));
  for (auto& p : launched) EXPECT_TRUE(p->WaitForExit());
  stop = true;
  other.join();
  for (pid_t pid : sleepers) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

TEST_F(LauncherTest, DroppedHandleLeavesChildRunningAndReapsIt) {
  // The probe waits after writing its record, which leaves half a second to drop the handle and
  // find the child still alive.
  setenv("VELMORA_PROBE_SLEEP_MS", "500", 1);
  std::string error;
  auto process = launcher_.LaunchProcess(Probe(), {}, {"s", "t", "a"}, error);
  ASSERT_TRUE(process);
  const pid_t pid = static_cast<ProcessPosix*>(process.get())->pid();
  ASSERT_TRUE(WaitRecord(pid));
  process.reset();
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);  // still there
  // Once it exits it is reaped: no zombie entry stays behind.
  EXPECT_TRUE(velmora::test::WaitUntil([&] {
    struct stat st;
    // A zombie keeps its /proc entry, so the entry disappears only once the child has been waited
    // for.
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
  }));
}

TEST_F(LauncherTest, TerminateAndWait) {
  // Long enough that an exit seen soon after can only come from Terminate.
  setenv("VELMORA_PROBE_SLEEP_MS", "60000", 1);
  std::string error;
  auto running = launcher_.LaunchProcess(Probe(), {}, {}, error);
  ASSERT_TRUE(running);
  // With the record written, the child is past reading its input and has only its sleep left.
  ASSERT_TRUE(WaitRecord(static_cast<ProcessPosix*>(running.get())->pid()));
  EXPECT_TRUE(running->IsRunning());
  EXPECT_TRUE(running->Terminate());
  EXPECT_TRUE(running->WaitForExit());
  EXPECT_FALSE(running->IsRunning());

  // Affects only the next child; one already started has its own copy of the environment.
  unsetenv("VELMORA_PROBE_SLEEP_MS");
  auto exited = launcher_.LaunchProcess(Probe(), {}, {}, error);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return !exited->IsRunning(); }));
  EXPECT_TRUE(exited->Terminate());  // already gone: no signal, still true
  EXPECT_TRUE(exited->WaitForExit());

  // To kill, process id 0 means the caller's whole process group, so it must count as invalid and
  // never be signalled.
  ProcessPosix invalid(0);
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_FALSE(invalid.IsRunning());
  EXPECT_FALSE(invalid.WaitForExit());
  EXPECT_FALSE(invalid.Terminate());
}

// A child that exits without reading: the write fails and is reported, and
// the launching process survives (SIGPIPE has its default action here).
TEST_F(LauncherTest, ReaderGoneIsAFailedWriteNotADeadParent) {
  // signal returns the former action, so this both sets the default and asserts that it was in
  // place.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  // 1 MiB is more than a pipe holds by default, so the write cannot finish unread: it fails with
  // EPIPE once the child is gone.
  const std::string big(1 << 20, 'x');
  std::string error;
  auto process = launcher_.LaunchProcess("/bin/true", {}, {"s", big, "a"}, error);
  // A failed write still returns the handle, because the child was started and has to be waited
  // for; only the error text tells of the failure.
  ASSERT_TRUE(process);
  EXPECT_EQ(error, "Write secure args failed");
  EXPECT_NE(Log().find("Pipe write failed: "), std::string::npos);
  // The 5 are "s", "a" and three separators: 1,048,576 + 5 = 1,048,581 bytes in all.
  EXPECT_NE(Log().find("/" + std::to_string(big.size() + 5)), std::string::npos) << Log();
  EXPECT_TRUE(process->WaitForExit());
  sigset_t pending;
  sigpending(&pending);
  // The launcher consumes the SIGPIPE its write raised while it is still blocked; left pending, it
  // would end this process when the mask is restored.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace process_launcher
