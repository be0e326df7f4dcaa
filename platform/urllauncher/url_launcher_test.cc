/*
 * Runs the real launcher against shell scripts named xdg-open in a temporary folder at the front
 * of PATH, then reads back what they wrote. launch() does not wait for the script, so the tests
 * poll for its result file. PATH belongs to the whole process, so each test that changes it sets
 * the old value again afterwards. The recorder is tested directly, without a child process.
 */
#include "platform/urllauncher/url_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/common/test_common.h"

namespace velmora::platform {
namespace {

// A stand-in xdg-open on PATH that writes each argument on its own line.
class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = dir_.File("xdg-open");
    // With "$@" an address split in two would give two lines and fail the comparison. The mv
    // within one folder makes the final name appear only once the content is complete.
    test::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                dir_.File("args.tmp") + "\"\nmv \"" + dir_.File("args.tmp") +
                                "\" \"" + dir_.File("args") + "\"\n");
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // The folder goes first so that its script wins over an installed xdg-open; the rest of PATH
    // stays because the script needs mv.
    setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  std::string WaitForArgs() {
    const std::string file = dir_.File("args");
    test::WaitUntil([&] { struct stat st; return stat(file.c_str(), &st) == 0; });
    return test::ReadFile(file);
  }

  test::TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeXdgOpen, TheAddressIsOneArgumentAndNoShellReadsIt) {
  // Quotes, semicolons and substitutions would split or run something
  // under a shell; here they arrive as they were.
  const std::string url =
      "https://id.example/auth?a=1&b=2;touch%20x&c=$(id)&d='q'&e=\"w\"&f=`x`|y";
  auto launcher = CreateUrlLauncher();
  EXPECT_EQ(launcher->launch(url), std::nullopt);
  EXPECT_EQ(WaitForArgs(), url + "\n");
}

// The browser keeps none of the app's descriptors: a socket or file open
// without close-on-exec stays behind.
TEST(UrlLauncherTest, TheBrowserInheritsNoDescriptor) {
  test::TempDir dir;
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);  // no O_CLOEXEC, as a library might leave one
  const std::string script = dir.File("xdg-open");
  // An inherited write end would add the line "inherited" before the target of descriptor 0, so
  // the one exact match below checks both the closed descriptors and standard input.
  test::WriteFile(script, "#!/bin/sh\n[ -e /proc/$$/fd/" + std::to_string(leaked[1]) +
                              " ] && echo inherited > \"" + dir.File("fds.tmp") + "\"\n"
                              "[ -e /proc/$$/fd/0 ] && readlink /proc/$$/fd/0 >> \"" + dir.File("fds.tmp") +
                              "\"\nmv \"" + dir.File("fds.tmp") + "\" \"" + dir.File("fds") + "\"\n");
  chmod(script.c_str(), 0755);
  const char* path = std::getenv("PATH");
  const std::string old = path ? path : "";
  setenv("PATH", (dir.path() + ":" + old).c_str(), 1);
  EXPECT_EQ(CreateUrlLauncher()->launch("https://a.example/"), std::nullopt);
  // This need not wait for the script: posix_spawnp has already found it, and the child has its
  // own copy of the environment.
  setenv("PATH", old.c_str(), 1);
  ASSERT_TRUE(test::WaitUntil([&] { struct stat st; return stat(dir.File("fds").c_str(), &st) == 0; }));
  EXPECT_EQ(test::ReadFile(dir.File("fds")), "/dev/null\n");
  close(leaked[0]);
  close(leaked[1]);
}

TEST_F(FakeXdgOpen, RefusesWhatIsNoWebAddress) {
  auto launcher = CreateUrlLauncher();
  // The space and newline cases pass the scheme check and fail on a byte; the other four, the
  // empty string included, fail on the scheme.
  for (const char* url : {"--help", "file:///etc/passwd", "javascript:alert(1)",
                          "https://a.example/x y", "https://a.example/\nx", ""}) {
    EXPECT_NE(launcher->launch(url), std::nullopt) << url;
  }
}

TEST(UrlLauncherTest, AMissingHandlerIsAnError) {
  const char* path = std::getenv("PATH");
  const std::string old = path ? path : "";
  // Replaces PATH entirely, so an installed xdg-open cannot be found either.
  setenv("PATH", "/nonexistent-velmora", 1);
  auto error = CreateUrlLauncher()->launch("https://a.example/");
  setenv("PATH", old.c_str(), 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("xdg-open"), std::string::npos);
}

TEST(UrlLauncherTest, TheRecorderKeepsEachAddressAndCanFail) {
  std::vector<std::string> seen;
  RecordingUrlLauncher recorder([&](const std::string& url) { seen.push_back(url); });
  EXPECT_EQ(recorder.launch("https://a.example/1"), std::nullopt);
  recorder.failWith("no browser");
  EXPECT_EQ(recorder.launch("https://a.example/2"), "no browser");
  // The failed launch returns before recording or calling the handler, so both lists hold only the
  // first address.
  EXPECT_EQ(recorder.launched(), std::vector<std::string>{"https://a.example/1"});
  EXPECT_EQ(seen, recorder.launched());
}

}  // namespace
}  // namespace velmora::platform
