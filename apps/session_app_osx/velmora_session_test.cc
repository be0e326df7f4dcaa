// velmora_session started as a real process with HOME in a temporary folder.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/common/test_common.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ExecutableDir;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;
using velmora::test::WriteFile;

const std::string kSeparator = "================================";

// GoogleTest builds a new fixture for each TEST_F, so every test starts with an empty home, while
// the runs inside one test share its folder and logs.
class VelmoraSessionTest : public ::testing::Test {
 protected:
  std::string Root() const { return home_.path() + "/.local/share/Velmora"; }
  std::string HostLog() const { return Root() + "/host_log.log"; }
  std::string ClientLog() const { return Root() + "/client_log.log"; }

  // Starts the program with a controlled environment. The defaults keep the caller's own
  // XDG_DATA_HOME and crash settings out and point the broker at a loopback port.
  std::unique_ptr<Subprocess> Start(std::vector<std::string> args,
                                    std::map<std::string, std::optional<std::string>> env = {}) {
    Subprocess::Options options;
    options.argv = {ExecutableDir() + "/velmora_session"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"HOME", home_.path()},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"VELMORA_BROKER_URI", std::string("ssl://127.0.0.1:1")},
                   {"VELMORA_CRASH_DSN", std::nullopt}};
    // Applied after the defaults so that a test's value wins: {"HOME", std::nullopt} replaces the
    // temporary home set above.
    for (auto& [k, v] : env) options.env[k] = v;
    options.stdout_path = home_.File("stdout.txt");
    options.stderr_path = home_.File("stderr.txt");
    return std::make_unique<Subprocess>(options);
  }

  // Starts the program, closes its input at once, and waits for the
  // complaint about the missing arguments.
  std::unique_ptr<Subprocess> StartWithoutArgs(std::vector<std::string> args,
                                               const std::string& log) {
    auto p = Start(std::move(args));
    p->CloseStdin();
    // A timeout here is a non-fatal failure, so the caller still gets the process and can stop it.
    EXPECT_TRUE(WaitUntil([&] { return Contains(log, "Args not specified"); }))
        << ReadFile(home_.File("stderr.txt"));
    return p;
  }

  static bool Contains(const std::string& path, const std::string& text) {
    // The existence check comes first because callers poll this while the program may not have
    // created its log yet.
    return std::filesystem::exists(path) && ReadFile(path).find(text) != std::string::npos;
  }

  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Counts the lines that end in the message, which skips the time, level and thread in front of
  // it. A line with more text after the message does not count.
  static size_t Count(const std::string& path, const std::string& message) {
    size_t n = 0;
    for (const auto& line : Lines(path)) {
      // Without the size check, the subtraction below would wrap around for a line shorter than
      // the message.
      if (line.size() >= message.size() &&
          line.compare(line.size() - message.size(), message.size(), message) == 0) {
        ++n;
      }
    }
    return n;
  }

  TempDir home_{"velmora-session-home"};
};

TEST_F(VelmoraSessionTest, ClientArgumentSelectsTheViewer) {
  struct Case {
    std::vector<std::string> args;
    bool viewer;
  };
  // Only the exact word selects the viewer, at any position and even when repeated; another case,
  // a prefix, a value or a leading space leaves the host.
  const Case cases[] = {
      {{"--client"}, true},
      {{"--verbose", "--client"}, true},
      {{"--client", "--client"}, true},
      {{}, false},
      {{"--client=1"}, false},
      {{"-client"}, false},
      {{"--CLIENT"}, false},
      {{"--clien"}, false},
      {{" --client"}, false},
  };
  for (const auto& c : cases) {
    // The cases share one home, so a log left by the previous case would upset the existence
    // checks below.
    std::filesystem::remove_all(Root());
    auto p = StartWithoutArgs(c.args, c.viewer ? ClientLog() : HostLog());
    EXPECT_EQ(std::filesystem::exists(ClientLog()), c.viewer) << c.args.size();
    EXPECT_EQ(std::filesystem::exists(HostLog()), !c.viewer) << c.args.size();
    p->Stop();
  }
}

TEST_F(VelmoraSessionTest, LogStartsWithSeparatorInThePatternAndKeepsRunningWithoutArgs) {
  for (const auto& [args, log] : {std::pair<std::vector<std::string>, std::string>{{}, HostLog()},
                                  {{"--client"}, ClientLog()}}) {
    auto p = StartWithoutArgs(args, log);
    // Gives a process that is about to exit the time to do so; checked right after the log line,
    // it could still look alive.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p->Running()) << "missing arguments leave the process running";
    auto lines = Lines(log);
    ASSERT_GE(lines.size(), 2u);
    // Group 1 is the level and group 2 the message; the thread number and the bracketed field
    // after it are matched but not captured.
    const std::regex pattern(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(info|warning|error)\] \[\d+\] \[[^\]]*\] (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
    EXPECT_EQ(m[1], "info");
    EXPECT_EQ(m[2], kSeparator);
    // The viewer's window goes on drawing (and logging) after the error.
    bool args_error = false;
    for (const auto& line : lines) {
      ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
      // The text alone is not enough: the line must also have been logged at error level.
      if (m[2] == "Args not specified") args_error = m[1] == "error";
    }
    EXPECT_TRUE(args_error);
    EXPECT_TRUE(std::filesystem::is_directory(Root() + "/.sentry-native"));
    p->Stop();
  }
  // Host and viewer share the folder but not the log.
  EXPECT_EQ(Count(HostLog(), kSeparator), 1u);
  // Each role ran once in this home, so a second separator in either file would mean that one role
  // wrote into the other's log.
  EXPECT_EQ(Count(ClientLog(), kSeparator), 1u);
}

TEST_F(VelmoraSessionTest, StorageFolderFollowsXdgDataHome) {
  // An absolute XDG_DATA_HOME holds the folder; a relative one is ignored.
  const std::string data_home = home_.File("data");
  struct Case {
    std::string value;
    std::string log;
  };
  const Case cases[] = {{data_home, data_home + "/Velmora/host_log.log"},
                        {"relative/data", HostLog()}};
  for (const auto& c : cases) {
    // Calls Start directly because StartWithoutArgs has no way to pass environment changes.
    auto p = Start({}, {{"XDG_DATA_HOME", c.value}});
    p->CloseStdin();
    EXPECT_TRUE(WaitUntil([&] { return Contains(c.log, "Args not specified"); })) << c.value;
    p->Stop();
  }
  EXPECT_FALSE(std::filesystem::exists(home_.File("Library")));
}

TEST_F(VelmoraSessionTest, RunsAppendToTheSameLog) {
  for (int run = 1; run <= 2; ++run) {
    auto p = StartWithoutArgs({}, HostLog());
    // In the second run the first run's message already satisfies StartWithoutArgs, so the count
    // is what shows that this run has got as far as its own message.
    ASSERT_TRUE(WaitUntil([&] { return Count(HostLog(), "Args not specified") == size_t(run); }));
    p->Stop();
  }
  auto lines = Lines(HostLog());
  EXPECT_EQ(Count(HostLog(), kSeparator), 2u);
  // The first line is still a separator and there are two in all, so the second run neither
  // emptied the file nor wrote before its own separator.
  EXPECT_NE(lines[0].find(kSeparator), std::string::npos);
}

TEST_F(VelmoraSessionTest, RotationKeepsCurrentFileAndThreeOlder) {
  // A log just below 5 MiB and three rotated files: the first record of the
  // next run rotates them, and the oldest one goes.
  std::filesystem::create_directories(Root());
  // 5242860 characters and a newline make 5242861 bytes, 19 short of 5 MiB. The separator record
  // is longer than that, so it cannot fit.
  WriteFile(HostLog(), std::string(5242880 - 20, 'x') + "\n");
  WriteFile(Root() + "/host_log.1.log", "one\n");
  WriteFile(Root() + "/host_log.2.log", "two\n");
  WriteFile(Root() + "/host_log.3.log", "three\n");

  // The filler holds only "x", so the awaited message can come only from this run.
  auto p = StartWithoutArgs({}, HostLog());
  p->Stop();

  EXPECT_EQ(Lines(HostLog()).front().find(kSeparator) != std::string::npos, true);
  EXPECT_LT(std::filesystem::file_size(HostLog()), 1000u);
  // 5242880 - 19 = 5242861 bytes, the size written above: the full log was moved whole, with
  // nothing added. "one" and "two" each move up a number, and "three" is gone.
  EXPECT_EQ(std::filesystem::file_size(Root() + "/host_log.1.log"), 5242880u - 19);
  EXPECT_EQ(ReadFile(Root() + "/host_log.2.log"), "one\n");
  EXPECT_EQ(ReadFile(Root() + "/host_log.3.log"), "two\n");
  EXPECT_FALSE(std::filesystem::exists(Root() + "/host_log.4.log"));
}

TEST_F(VelmoraSessionTest, UnusableHomeIsAClearErrorAndNonZeroExit) {
  TempDir scratch;
  WriteFile(scratch.File("file"), "not a folder");
  struct Case {
    std::optional<std::string> home;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "HOME is not set"},
      {std::string(""), "HOME is not set"},
      {scratch.File("file"), "cannot create folder"},  // a parent is a file
  };
  for (const auto& c : cases) {
    // Standard input stays open here, so the exit has to come from the failed start and not from
    // the end of the input.
    auto p = Start({}, {{"HOME", c.home}});
    auto status = p->Wait(10s);
    ASSERT_TRUE(status.has_value()) << c.message;
    EXPECT_EQ(*status, 1) << c.message;
    EXPECT_NE(ReadFile(home_.File("stderr.txt")).find(c.message), std::string::npos)
        << ReadFile(home_.File("stderr.txt"));
  }

  // The crash database folder cannot be created: the storage root is there
  // but ".sentry-native" is taken by a file.
  std::filesystem::create_directories(Root());
  // The cases above used other values of HOME, so this is the first run on the fixture's own home.
  WriteFile(Root() + "/.sentry-native", "");
  auto p = Start({});
  auto status = p->Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(ReadFile(home_.File("stderr.txt")).find(".sentry-native"), std::string::npos);
}

TEST_F(VelmoraSessionTest, HostEndsByItselfWhenItsSessionFails) {
  // A token that is not three parts is refused by the signaling channel.
  auto p = Start({});
  // Each field ends with the byte 0x1f. The literals are split because a hex escape takes in every
  // hex digit that follows: "\x1fapp-1" would read the "a" as part of the escape.
  p->WriteStdin("session-1\x1f" "only.two\x1f" "app-1\x1f");
  p->CloseStdin();
  auto status = p->Wait(20s);
  ASSERT_TRUE(status.has_value()) << ReadFile(HostLog());
  // A session that fails is still an orderly end with status 0, unlike the unusable home, which
  // gives 1.
  EXPECT_EQ(*status, 0);
  std::string log = ReadFile(HostLog());
  EXPECT_NE(log.find("Starting session: session-1"), std::string::npos);
  EXPECT_NE(log.find("Signaling server connect failed: "), std::string::npos);
  EXPECT_NE(log.find("Remoting destroyed"), std::string::npos);
  EXPECT_NE(log.find("GetMessage 0"), std::string::npos);
  EXPECT_EQ(log.find("only.two"), std::string::npos) << "the token is not logged";
}

TEST_F(VelmoraSessionTest, FatalSignalLeavesACrashReport) {
  // Waiting for the log line makes sure that the signal meets a process that is past its start and
  // has a log to attach.
  auto p = StartWithoutArgs({}, HostLog());
  ASSERT_TRUE(p->Signal(SIGSEGV));
  auto status = p->Wait(10s);
  ASSERT_TRUE(status.has_value());
  // 128 + 11 = 139, the shell's convention for a process ended by a signal.
  EXPECT_EQ(*status, 128 + SIGSEGV);
  std::vector<std::string> reports;
  for (const auto& e : std::filesystem::directory_iterator(Root() + "/.sentry-native")) {
    reports.push_back(e.path().string());
  }
  // The home is new, so the single entry must come from this crash; any other file kept in the
  // folder would break this count.
  ASSERT_EQ(reports.size(), 1u);
  std::string report = ReadFile(reports[0]);
  EXPECT_NE(report.find("signal 11"), std::string::npos);
  // The release is spelled out in full, so a new version number has to be changed here too.
  EXPECT_NE(report.find("release velmora@1.0.14"), std::string::npos);
  EXPECT_NE(report.find("attachment " + HostLog()), std::string::npos);
}

}  // namespace
