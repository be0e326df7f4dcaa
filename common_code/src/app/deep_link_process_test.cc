// Deep links between real processes: the first start of the app listens,
// a later start hands its link over and ends; the running app follows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/common/test_common.h"
#include "tests/support/fake_identity/fake_identity.h"

namespace velmora::test {
namespace {

class DeepLinkProcessTest : public ::testing::Test {
 protected:
  Subprocess::Options App(std::vector<std::string> args, const std::string& out) {
    Subprocess::Options o;
    o.argv = {ExecutableDir() + "/Velmora"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"QT_QPA_PLATFORM", "offscreen"},
             {"QT_QUICK_BACKEND", "software"},
             {"XDG_RUNTIME_DIR", runtime_},
             {"XDG_CONFIG_HOME", dir_.File("config")},
             {"XDG_CACHE_HOME", dir_.File("cache")},
             {"XDG_DATA_HOME", dir_.File("data")},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.File("no-bus")},
             {"VELMORA_IDENTITY_URL", identity_.base_url()},
             {"VELMORA_BACKEND_URL", "http://127.0.0.1:9"}};
    o.stdout_path = dir_.File(out + ".out");
    o.stderr_path = dir_.File(out + ".err");
    return o;
  }
  std::string Log() { return ReadFile(dir_.File("cache") + "/Velmora/app.log"); }

  TempDir dir_{"velmora-links"};
  std::string runtime_ = [this] {
    std::filesystem::create_directories(dir_.File("run"));
    std::filesystem::permissions(dir_.File("run"), std::filesystem::perms::owner_all);
    return dir_.File("run");
  }();
  FakeIdentity identity_;
};

TEST_F(DeepLinkProcessTest, ColdStartAndASecondStartHandTheirLinksToTheRunningApp) {
  Subprocess first(App({"velmora://hosts/h-cold"}, "first"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("AppState: Following link to /hosts/h-cold\n") != std::string::npos; },
                        std::chrono::seconds(30)))
      << ReadFile(dir_.File("first.out"));

  // The browser's desktop entry for the scheme.
  const std::string entry = ReadFile(dir_.File("data") + "/applications/velmora.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmora;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + ExecutableDir() + "/Velmora\" %u"), std::string::npos) << entry;

  Subprocess second(App({"velmora://workspaces/ws-1/apps/a-2"}, "second"));
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 0) << ReadFile(dir_.File("second.err"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("AppState: Following link to /apps/a-2\n") != std::string::npos; },
                        std::chrono::seconds(20)))
      << Log();
  EXPECT_TRUE(first.Running());
  // A link of another scheme is not passed on.
  Subprocess third(App({"https://example.test/x"}, "third"));
  EXPECT_EQ(third.Wait(std::chrono::seconds(20)), 0);
  first.Stop();
  EXPECT_EQ(Log().find("example.test"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
