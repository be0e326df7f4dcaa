/*
 * Exercises the store through real files in temporary folders: what one instance writes is read
 * back by another, since only a fresh instance shows what reached the disk. Damaged and wrongly
 * typed contents are planted as raw text before the store is constructed, because the constructor
 * is what reads the file. The last two tests steer DefaultPath through process-wide environment
 * variables.
 */
#include "platform/preferences/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace velmora::preferences {
namespace {

// The stream is a temporary, so the text is flushed and the file closed when the statement ends,
// before a Preferences opens it.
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
  // The first instance is already destroyed, so these values can come only from the file. The
  // missing "gone" shows that a removal is written out too.
  Preferences again(path);
  EXPECT_EQ(again.getString("last_workspace"), "ws-1");
  EXPECT_EQ(again.getStringList("host_tags_ws-1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(again.getString("gone"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // Looks at the read bit for others alone: 0600 and 0640 pass, 0644 fails because 0644 & 0004 is
  // 0004.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST(Preferences, ADamagedFileGivesDefaultsAndIsReplacedAtTheNextWrite) {
  struct Case {
    std::string name, text;
  };
  // The explicit length 4 keeps the leading zero byte, at which a plain literal would end. The
  // empty text counts as damaged, unlike a missing file.
  const std::vector<Case> cases = {
      {"cut short", "{\"last_workspace\": \"ws-"},
      {"not an object", "[\"ws-1\"]"},
      {"binary", std::string("\0\xff\xfe{", 4)},
      {"empty", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Made anew for each case, so that a line logged for an earlier one cannot satisfy the check
    // below.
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
  // One wrong element spoils its list: "l" reads as absent as a whole, not as {"a"}.
  Write(path, R"({"s": 5, "l": ["a", 1], "ok": ["x"]})");
  Preferences p(path);
  EXPECT_FALSE(p.getString("s"));
  EXPECT_FALSE(p.getStringList("l"));
  EXPECT_EQ(p.getStringList("ok"), std::vector<std::string>{"x"});
}

TEST(Preferences, DefaultPathFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv, since the pointer from getenv may dangle once the variable
  // changes. Afterwards `old` is only tested for null, which tells an unset variable from an empty
  // one.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(Preferences::DefaultPath(), "/tmp/cfg/Velmora/preferences.json");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(Preferences::DefaultPath(), "/home/ann/.config/Velmora/preferences.json");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

// Without a home the file goes into this user's private folder in the
// temporary folder; one that another user made there first is refused, and
// nothing is written anywhere.
TEST(Preferences, WithoutAHomeOnlyAPrivateFolderOfThisUsersOwnIsUsed) {
  velmora::test::SavedEnvironment saved({"XDG_CONFIG_HOME", "HOME", "TMPDIR"});
  velmora::test::TempDir tmp;
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string own = tmp.File("velmora-" + std::to_string(geteuid()));
  {
    const std::string path = Preferences::DefaultPath();
    EXPECT_EQ(path, own + "/Velmora/preferences.json");
    struct stat st {};
    // DefaultPath itself has made the folder by now; nothing has been stored yet.
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    Preferences p(path);
    EXPECT_TRUE(p.setString("k", "v"));
  }
  // Giving a folder to another user takes root, so the refusal is checked only then. The folder
  // from the first half is removed first, because mkdir would fail on it.
  if (geteuid() == 0) {
    std::filesystem::remove_all(own);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    velmora::test::LogCapture log;
    const std::string path = Preferences::DefaultPath();
    EXPECT_EQ(path, "");
    EXPECT_NE(log.Text().find("Refusing the folder " + own + ": it belongs to another user (uid 65534)"),
              std::string::npos)
        << log.Text();
    Preferences p(path);
    EXPECT_FALSE(p.setString("k", "v"));
    EXPECT_EQ(p.getString("k"), "v");  // kept for this run
    EXPECT_TRUE(std::filesystem::is_empty(own));
  }
}

}  // namespace
}  // namespace velmora::preferences
