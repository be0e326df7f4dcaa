// The log file: line formats, rotation above 1 MiB keeping three rotated
// files, and cleanup that touches only the handler's own files.
#include "common_code/src/log_handler/log_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/common/test_common.h"

namespace velmora::log_handler {
namespace {

namespace fs = std::filesystem;

LogRecord Record(std::string message, std::string level = "INFO") {
  // 2026-03-01 14:05:09.123456 local time.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  auto time = std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::microseconds(123456);
  return {std::move(level), "AppState", std::move(message), time};
}

std::vector<std::string> Rotated(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.rfind("app.log.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogHandlerTest, LineFormats) {
  EXPECT_EQ(FileLine(Record("Invalid route: /x")), "2026-03-01T14:05:09.123456 [INFO] AppState: Invalid route: /x");
  EXPECT_EQ(ConsoleLine(Record("Invalid route: /x")), "INFO: 2026-03-01 14:05:09.123456: AppState: Invalid route: /x");
  auto whole = Record("m");
  whole.time -= std::chrono::microseconds(456);
  EXPECT_EQ(FileLine(whole), "2026-03-01T14:05:09.123 [INFO] AppState: m");
}

TEST(LogHandlerTest, NothingIsWrittenBeforeInitThenEveryRecordInOrder) {
  test::TempDir dir;
  LogHandler handler;
  handler.handle(Record("early"));
  ASSERT_TRUE(handler.init(dir.path()));
  for (int i = 0; i < 200; ++i) handler.handle(Record("line " + std::to_string(i)));
  handler.handle(Record("two\nlines"));
  const std::string text = test::ReadFile(dir.File("app.log"));
  EXPECT_EQ(text.find("early"), std::string::npos);
  size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    at = text.find("AppState: line " + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
  EXPECT_NE(text.find("AppState: two\nlines\n"), std::string::npos);
}

TEST(LogHandlerTest, RotatesAboveTheLimitAndKeepsTheNewestThree) {
  test::TempDir dir;
  LogHandler handler;
  ASSERT_TRUE(handler.init(dir.path()));
  handler.maxSize = 1000;
  // Exactly the limit: one more line goes in, the next one rotates.
  test::WriteFile(dir.File("app.log"), std::string(1000, 'x'));
  handler.handle(Record("fits"));
  EXPECT_TRUE(Rotated(dir.path()).empty());
  handler.handle(Record("rotates"));
  ASSERT_EQ(Rotated(dir.path()).size(), 1u);
  EXPECT_NE(test::ReadFile(dir.File("app.log")).find("rotates"), std::string::npos);
  EXPECT_EQ(test::ReadFile(dir.File("app.log")).find("fits"), std::string::npos);

  // A file of the user's beside it is not one of ours and stays.
  test::WriteFile(dir.File("app.log.old"), "keep me");
  test::WriteFile(dir.File("app.log.1"), "oldest");  // a rotated file of an earlier run
  const std::string filler(1100, 'y');
  for (int round = 0; round < 4; ++round) {
    handler.handle(Record(filler));
    handler.handle(Record("after"));
  }
  auto names = Rotated(dir.path());
  names.erase(std::remove(names.begin(), names.end(), "app.log.old"), names.end());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "app.log.1"), 0);
  EXPECT_EQ(test::ReadFile(dir.File("app.log.old")), "keep me");
  for (const auto& name : names) EXPECT_TRUE(std::regex_match(name, std::regex("app\\.log\\.[0-9]+"))) << name;
}

// The lines name workspaces, members and hosts: whatever the umask, the
// folders made are 0700, the log folder is made private even when it was
// left open, and the files (the first and each after a rotation) are 0600.
TEST(LogHandlerTest, TheFolderAndTheFilesAreThisUsersOnly) {
  test::TempDir dir;
  const mode_t saved = umask(022);
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  const std::string made = dir.File("cache/velmora");
  const std::string open = dir.File("open");
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  test::WriteFile(open + "/app.log", "an earlier line\n");
  ASSERT_EQ(chmod((open + "/app.log").c_str(), 0644), 0);
  for (const std::string& folder : {made, open}) {
    SCOPED_TRACE(folder);
    LogHandler handler;
    ASSERT_TRUE(handler.init(folder));
    handler.maxSize = 100;
    handler.handle(Record("first"));
    handler.handle(Record(std::string(200, 'x')));
    handler.handle(Record("after the rotation"));
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder + "/app.log"), 0600u);
    const auto rotated = Rotated(folder);
    ASSERT_FALSE(rotated.empty());
    for (const auto& name : rotated) EXPECT_EQ(mode(folder + "/" + name), 0600u) << name;
  }
  EXPECT_EQ(mode(dir.File("cache")), 0700u);
  umask(saved);
}

TEST(LogHandlerTest, AFolderThatCannotBeMadeLeavesTheConsoleOnly) {
  test::TempDir dir;
  test::WriteFile(dir.File("file"), "");
  LogHandler handler;
  EXPECT_FALSE(handler.init(dir.File("file") + "/sub"));
  EXPECT_FALSE(handler.ready());
  handler.handle(Record("x"));
}

}  // namespace
}  // namespace velmora::log_handler
