#include "platform/preferences/preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace velmora::preferences {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(Preferences, ValuesSurviveAReopenAndNoTemporaryFileStays) {
  velmora::test::TempDir dir;
  const std::string path = dir.File("nested/Velmora/preferences.json");
  {
    Preferences p(path);
    EXPECT_FALSE(p.getString("last_workspace"));
    EXPECT_TRUE(p.setString("last_workspace", "ws-1"));
    EXPECT_TRUE(p.setStringList("host_tags_ws-1", {"a", "b"}));
    EXPECT_TRUE(p.setString("gone", "x"));
    EXPECT_TRUE(p.remove("gone"));
  }
  Preferences again(path);
  EXPECT_EQ(again.getString("last_workspace"), "ws-1");
  EXPECT_EQ(again.getStringList("host_tags_ws-1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(again.getString("gone"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST(Preferences, ADamagedFileGivesDefaultsAndIsReplacedAtTheNextWrite) {
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"cut short", "{\"last_workspace\": \"ws-"},
      {"not an object", "[\"ws-1\"]"},
      {"binary", std::string("\0\xff\xfe{", 4)},
      {"empty", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    velmora::test::LogCapture log;
    velmora::test::TempDir dir;
    const std::string path = dir.File("preferences.json");
    Write(path, k.text);
    Preferences p(path);
    EXPECT_FALSE(p.getString("last_workspace"));
    EXPECT_TRUE(log.HasPrefix("Preferences file " + path + " is damaged"));
    EXPECT_TRUE(p.setString("last_workspace", "ws-2"));
    EXPECT_EQ(Preferences(path).getString("last_workspace"), "ws-2");
  }
}

TEST(Preferences, ValuesOfAnotherTypeReadAsAbsent) {
  velmora::test::TempDir dir;
  const std::string path = dir.File("preferences.json");
  Write(path, R"({"s": 5, "l": ["a", 1], "ok": ["x"]})");
  Preferences p(path);
  EXPECT_FALSE(p.getString("s"));
  EXPECT_FALSE(p.getStringList("l"));
  EXPECT_EQ(p.getStringList("ok"), std::vector<std::string>{"x"});
}

TEST(Preferences, DefaultPathFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(Preferences::DefaultPath(), "/tmp/cfg/Velmora/preferences.json");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(Preferences::DefaultPath(), "/home/ann/.config/Velmora/preferences.json");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velmora::preferences
