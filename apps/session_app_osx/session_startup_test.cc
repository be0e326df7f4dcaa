#include "apps/session_app_osx/session_startup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include "tests/support/common/test_common.h"

namespace session_app {
namespace {

TEST(SessionStartupTest, CrashReporterOptions) {
  unsetenv(kCrashDsnVariable);
  crashreport::Options options = CrashReporterOptions("/home/u/root", "/home/u/root/host_log.log");
  EXPECT_EQ(options.dsn, "");  // no built-in key
  EXPECT_EQ(options.release, "velmora@1.0.14");
  EXPECT_EQ(options.environment, "production");
  EXPECT_EQ(options.database_path, "/home/u/root/.sentry-native");
  EXPECT_EQ(options.attachments, std::vector<std::string>{"/home/u/root/host_log.log"});

  setenv(kCrashDsnVariable, "https://key@reports.example/7", 1);
  EXPECT_EQ(CrashReporterOptions("/r", "/r/l").dsn, "https://key@reports.example/7");
  unsetenv(kCrashDsnVariable);
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The logs name members and sessions: only this user may read them, in a
// folder only this user may enter, whatever the umask, after a rotation,
// and where an earlier version left them readable.
TEST(SessionStartupTest, LogsAre0600InA0700Folder) {
  velmora::test::TempDir dir;
  const mode_t umask_was = umask(022);
  const std::string root = dir.File("data/share/Velmora");
  std::string error;
  ASSERT_TRUE(CreateFolder(root, &error)) << error;
  EXPECT_EQ(Mode(dir.File("data")), 0700u);
  EXPECT_EQ(Mode(dir.File("data/share")), 0700u);
  EXPECT_EQ(Mode(root), 0700u);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);  // as an earlier version made it
  velmora::test::WriteFile(root + "/" + kHostLogFile, "an earlier run\n");
  ASSERT_EQ(chmod((root + "/" + kHostLogFile).c_str(), 0644), 0);
  ASSERT_TRUE(CreateFolder(root, &error)) << error;
  EXPECT_EQ(Mode(root), 0700u);

  const auto previous = spdlog::default_logger();
  auto logger = InstallSessionLogger(root + "/" + kHostLogFile, &error);
  ASSERT_TRUE(logger) << error;
  const std::string line(1024 * 1024, 'x');
  for (int i = 0; i < 7; ++i) spdlog::info(line);  // past one rotation
  logger->flush();
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    ++files;
    EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GE(files, 2u);
  spdlog::set_default_logger(previous);
  spdlog::drop(kLoggerName);
  umask(umask_was);

  EXPECT_FALSE(CreateFolder(root + "/" + kHostLogFile, &error));  // a file, not a folder
}

}  // namespace
}  // namespace session_app
