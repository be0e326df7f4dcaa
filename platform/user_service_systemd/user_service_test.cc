#include "platform/user_service_systemd/user_service.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/common/test_common.h"

namespace velmora::user_service {
namespace {

// Runs with a private runtime and configuration folder and no user manager,
// so the autostart entry and a direct start are used.
class AutostartAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(runtime_.File("r").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime_.File("r").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override { StopServices(); }

  // Stops the services started for this test: the processes whose
  // environment names this test's runtime folder.
  void StopServices() {
    const std::string needle = "XDG_RUNTIME_DIR=" + runtime_.File("r") + '\0';
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
      std::ifstream env(e.path() / "environ");
      std::string all((std::istreambuf_iterator<char>(env)), {});
      if (all.find(needle) != std::string::npos) kill(std::stoi(name), SIGTERM);
    }
  }
  std::string Entry() const { return config_.File("autostart/com.example.smtest.desktop"); }

  test::TempDir runtime_{"velmora-sm-run"};
  test::TempDir config_{"velmora-sm-cfg"};
};

TEST_F(AutostartAgentTest, RegisterStartsServiceAndUnregisterRemovesEntry) {
  auto agent = AppService::AgentService("com.example.smtest.plist");
  EXPECT_EQ(agent->status(), Status::kNotRegistered);
  std::string error;
  ASSERT_TRUE(agent->Register(&error)) << error;
  EXPECT_EQ(agent->status(), Status::kEnabled);
  const std::string entry = test::ReadFile(Entry());
  EXPECT_NE(entry.find("Exec=\"" + test::ExecutableDir()), std::string::npos) << entry;
  EXPECT_NE(entry.find("user_service_test_service\""), std::string::npos) << entry;
  // The service answers on its socket in the private runtime folder.
  struct stat st{};
  EXPECT_EQ(stat(runtime_.File("r/velmora/com.example.smtest.xpc").c_str(), &st), 0);

  // Registering again reuses the running service.
  EXPECT_TRUE(AppService::AgentService("com.example.smtest.plist")->Register(&error)) << error;

  ASSERT_TRUE(agent->Unregister(&error)) << error;
  EXPECT_EQ(agent->status(), Status::kNotRegistered);
  EXPECT_NE(access(Entry().c_str(), F_OK), 0);
  EXPECT_TRUE(agent->Unregister(&error));  // nothing left to remove

  // Unregistering leaves the service running (it is asked to stop over its
  // socket and exits by itself).
  EXPECT_EQ(stat(runtime_.File("r/velmora/com.example.smtest.xpc").c_str(), &st), 0);
  StopServices();
  EXPECT_TRUE(test::WaitUntil([&] { return stat(runtime_.File("r/velmora/com.example.smtest.xpc").c_str(), &st) != 0; }));
}

TEST_F(AutostartAgentTest, MissingDefinitionIsNotFound) {
  auto agent = AppService::AgentService("com.example.absent.plist");
  EXPECT_EQ(agent->status(), Status::kNotFound);
  std::string error;
  EXPECT_FALSE(agent->Register(&error));
  EXPECT_NE(error.find("definition"), std::string::npos);
  EXPECT_EQ(AppService::AgentService("../escape.plist")->status(), Status::kNotFound);
}

// With a user manager (a stand-in systemctl that records its calls and
// starts the service on "enable --now"), in a build folder and as an
// installed package that ships its own unit.
class UserManagerAgentTest : public AutostartAgentTest {
 protected:
  void SetUp() override {
    AutostartAgentTest::SetUp();
    ASSERT_EQ(mkdir(runtime_.File("r/systemd").c_str(), 0700), 0);
    std::ofstream(runtime_.File("r/systemd/private")).put('\n');
    const std::string systemctl = bin_.File("systemctl");
    // Like the real one, it refuses to enable a unit whose old link was left
    // pointing at a removed file.
    const std::string old_link = config_.File("systemd/user/default.target.wants/com.example.smtest.service");
    std::ofstream(systemctl) << "#!/bin/sh\n"
                                "echo \"$*\" >> \"" << bin_.File("calls") << "\"\n"
                                "case \"$*\" in *enable*) if [ -L '" << old_link << "' ] && [ ! -e '" << old_link
                             << "' ]; then exit 1; fi ;; esac\n"
                                "case \"$*\" in *'enable --now'*) setsid \"" << test::ExecutableDir()
                             << "/user_service_test_service\" </dev/null >/dev/null 2>&1 & ;; esac\n"
                                "case \"$*\" in *show-environment*) cat \"" << bin_.File("manager_env") << "\" ;; esac\n";
    chmod(systemctl.c_str(), 0755);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(PackagedUnits());
    AutostartAgentTest::TearDown();
  }
  static std::string PackagedUnits() { return test::ExecutableDir() + "/../systemd"; }
  std::string UserUnit() const { return config_.File("systemd/user/com.example.smtest.service"); }

  test::TempDir bin_{"velmora-sm-bin"};
  std::string old_path_;
};

TEST_F(UserManagerAgentTest, TheUnitNamesTheProgramOrIsThePackagesOwn) {
  std::string error;
  // From a build folder: the user's unit names the program where it is.
  ASSERT_TRUE(AppService::AgentService("com.example.smtest.plist")->Register(&error)) << error;
  const std::string unit = test::ReadFile(UserUnit());
  EXPECT_EQ(unit, "[Unit]\nDescription=Velmora background service\n"
                  "PartOf=graphical-session.target\nAfter=graphical-session.target\n\n"
                  "[Service]\nExecStart=\"" + test::ExecutableDir() + "/user_service_test_service\"\n"
                  "Restart=on-failure\nKillMode=control-group\n\n"
                  "[Install]\nWantedBy=graphical-session.target\n");
  StopServices();

  // An older version's copy, enabled at default.target: once the package
  // brings its unit, the copy and its link both go, and enabling works.
  const std::string wants = config_.File("systemd/user/default.target.wants");
  std::filesystem::create_directories(wants);
  std::filesystem::create_symlink(UserUnit(), wants + "/com.example.smtest.service");

  // Installed: the package's unit serves, and the user's copy that would
  // shadow it is removed; a unit the user wrote is left alone.
  std::filesystem::create_directories(PackagedUnits() + "/user");
  std::ofstream(PackagedUnits() + "/user/com.example.smtest.service") << "[Unit]\n";
  ASSERT_TRUE(AppService::AgentService("com.example.smtest.plist")->Register(&error)) << error;
  EXPECT_NE(access(UserUnit().c_str(), F_OK), 0);
  struct stat link{};
  EXPECT_NE(lstat((wants + "/com.example.smtest.service").c_str(), &link), 0) << "the old link is gone";
  const std::string calls = test::ReadFile(bin_.File("calls"));
  EXPECT_NE(calls.find("--user enable --now com.example.smtest.service"), std::string::npos) << calls;
  StopServices();

  std::ofstream(UserUnit()) << "[Unit]\nDescription=mine\n";
  ASSERT_TRUE(AppService::AgentService("com.example.smtest.plist")->Register(&error)) << error;
  EXPECT_EQ(test::ReadFile(UserUnit()), "[Unit]\nDescription=mine\n");
}

// "Start hosting" on a desktop session hands the user manager the variables
// that reach it before the service starts; those unset here are not named
// (the manager would keep an older session's).
TEST_F(UserManagerAgentTest, RegisteringHandsTheUserManagerTheDesktopSession) {
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : kDesktopSessionVariables) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  setenv("DISPLAY", "", 1);
  std::string error;
  const bool registered = AppService::AgentService("com.example.smtest.plist")->Register(&error);
  for (const auto& [name, value] : saved) {
    if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
  }
  ASSERT_TRUE(registered) << error;
  const std::string calls = test::ReadFile(bin_.File("calls"));
  const size_t import = calls.find(
      "--user import-environment WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS\n");
  ASSERT_NE(import, std::string::npos) << calls;
  EXPECT_LT(import, calls.find("--user enable --now")) << calls;
}

// What the running service starts its sessions with: the desktop's
// variables as the user manager holds them now, nothing else of its
// environment, and no value it had to quote.
TEST_F(UserManagerAgentTest, TheDesktopSessionIsReadFromTheUserManager) {
  std::ofstream(bin_.File("manager_env")) << "HOME=/home/u\n"
                                             "WAYLAND_DISPLAY=wayland-0\n"
                                             "XDG_SESSION_TYPE=wayland\n"
                                             "XDG_CURRENT_DESKTOP=$'GNOME\\nX'\n"
                                             "DISPLAY=:0\n"
                                             "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.4X1\n"
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\n"
                                             "PATH=/usr/bin\n";
  EXPECT_EQ(DesktopSessionEnvironment(),
            (std::vector<std::string>{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "DISPLAY=:0",
                                      "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.4X1",
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"}));
  // Without a user manager there is none to ask.
  unlink(runtime_.File("r/systemd/private").c_str());
  EXPECT_TRUE(DesktopSessionEnvironment().empty());
}

}  // namespace
}  // namespace velmora::user_service
