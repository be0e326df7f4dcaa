#include "apps/session_app_osx/session_startup.h"

#include <stdlib.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace session_app
