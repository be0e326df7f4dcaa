/*
 * Tests crash reporting by letting child processes really die. A forked child starts the reporter
 * on a fresh temporary folder and crashes; the parent then judges the wait status and the files
 * left in that folder. Forking keeps the signal handlers and the reporter's global state out of
 * the test process, so the cases cannot disturb one another.
 */
#include "platform/crashreport/crash_report.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/common/test_common.h"

namespace crashreport {
namespace {

using velmora::test::ReadFile;
using velmora::test::TempDir;

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

Options MakeOptions(const std::string& db) {
  Options o;
  o.dsn = "https://secret-key@reports.example/1";
  o.release = "velmora@1.0.14";
  o.environment = "production";
  o.database_path = db;
  o.attachments = {"/tmp/host_log.log"};
  return o;
}

// Runs `crash` in a child process and returns its wait status.
template <typename F>
int InChild(F crash) {
  pid_t pid = fork();
  if (pid == 0) {
    crash();
    // Reached only when `crash` came back alive; the normal exit makes the callers' WIFSIGNALED
    // check fail. _exit skips the exit handlers and stream buffers inherited from the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashReportTest, FatalSignalWritesReportAndProcessDiesOfIt) {
  struct Case {
    int sig;
    void (*crash)();
  };
  // The null write faults again once the handler returns with the default action set; abort() and
  // raise() arrive as sent signals, which the handler has to raise again itself.
  const Case cases[] = {
      {SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {SIGABRT, [] { abort(); }},
      {SIGSEGV, [] { raise(SIGSEGV); }},
  };
  for (const auto& c : cases) {
    TempDir db;
    int status = InChild([&] {
      if (!Init(MakeOptions(db.path()))) _exit(3);
      c.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.sig;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    auto files = ListDir(db.path());
    ASSERT_EQ(files.size(), 1u) << c.sig;
    EXPECT_EQ(files[0].rfind("crash-", 0), 0u);
    std::string report = ReadFile(db.File(files[0]));
    EXPECT_NE(report.find("signal " + std::to_string(c.sig) + "\n"), std::string::npos);
    EXPECT_NE(report.find("release velmora@1.0.14\n"), std::string::npos);
    EXPECT_NE(report.find("environment production\n"), std::string::npos);
    EXPECT_NE(report.find("attachment /tmp/host_log.log\n"), std::string::npos);
    EXPECT_EQ(report.find("secret-key"), std::string::npos) << "the key is not written";
  }
}

TEST(CrashReportTest, KeepsOptionsAndCloseRemovesHandlers) {
  TempDir db;
  int status = InChild([&] {
    if (!Init(MakeOptions(db.path()))) _exit(3);
    if (Init(MakeOptions(db.path()))) _exit(4);  // second start refused
    if (!CurrentOptions() || CurrentOptions()->release != "velmora@1.0.14") _exit(5);
    Close();
    if (CurrentOptions()) _exit(6);
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // Close had put the previous action back, so the signal killed the child without a report.
  EXPECT_TRUE(ListDir(db.path()).empty());
  EXPECT_FALSE(Init(Options{}));  // no database folder
}

}  // namespace
}  // namespace crashreport
