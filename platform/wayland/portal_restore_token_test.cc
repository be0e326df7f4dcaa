// The portal's restore token between sessions: kept for this user only,
// replaced whole, handed back next time, dropped when the portal did not
// take it.
#include "platform/wayland/portal_restore_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/common/test_common.h"

namespace wayland {
namespace {

using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// Only the permission bits, without the file type, so the result compares directly with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(RestoreTokenStoreTest, KeepsTheTokenForThisUserOnlyAndReplacesItWhole) {
  TempDir dir;
  RestoreTokenStore store(dir.path());
  EXPECT_EQ(store.Load(), std::nullopt);

  std::string error;
  // Even under a permissive umask the file is ours alone.
  const mode_t old_mask = umask(0);
  ASSERT_TRUE(store.Save("token-1", &error)) << error;
  umask(old_mask);
  EXPECT_EQ(ModeOf(store.path()), 0600u);
  // The file holds "token-1" and a newline; Load takes the newline off again.
  EXPECT_EQ(store.Load(), "token-1");

  ASSERT_TRUE(store.Save("3f5c-token-2", &error)) << error;
  EXPECT_EQ(store.Load(), "3f5c-token-2");
  EXPECT_EQ(ModeOf(store.path()), 0600u);
  // No half-written neighbour stays behind.
  EXPECT_FALSE(std::filesystem::exists(store.path() + ".new"));

  // What cannot be sent is not stored, and the kept one stays.
  for (const std::string& bad : {std::string(), std::string("two\nlines"), std::string(513, 'a'),
                                 std::string("tab\there")}) {
    // Each one breaks the form differently: empty, a newline inside, 513 bytes where 512 are
    // allowed, and a tab, which lies below 0x21.
    EXPECT_FALSE(store.Save(bad, &error)) << bad;
  }
  EXPECT_EQ(store.Load(), "3f5c-token-2");

  store.Drop();
  EXPECT_EQ(store.Load(), std::nullopt);
  store.Drop();  // nothing there is fine
}

// Each case is stopped by a different check in Load: 0644 has bits within 077, the 0x01 byte fails
// the character range, 600 bytes exceed the 513 a file may have, and an empty file makes read
// return 0. All four end in Drop, so the file must be gone too.
TEST(RestoreTokenStoreTest, ATokenFileNotOfOursIsNeitherUsedNorKept) {
  TempDir dir;
  RestoreTokenStore store(dir.path());
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
  } cases[] = {
      {"readable by others", "token-1\n", 0644},
      {"not one printable line", "token\x01\n", 0600},
      {"too long", std::string(600, 'a'), 0600},
      {"empty", "", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(store.path(), c.content);
    // Set after writing, so the mode is the case's own whatever the umask was.
    ASSERT_EQ(chmod(store.path().c_str(), c.mode), 0);
    EXPECT_EQ(store.Load(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(store.path()));
  }
  // A link planted in its place is not followed.
  WriteFile(dir.File("elsewhere"), "token-1\n");
  ASSERT_EQ(chmod(dir.File("elsewhere").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), store.path().c_str()), 0);
  // The open itself fails on the link, so Load returns before its Drop and the link is still there
  // for Save to meet.
  EXPECT_EQ(store.Load(), std::nullopt);
  std::string error;
  // The rename replaces the link and not what it points to, so the other file keeps its content.
  ASSERT_TRUE(store.Save("token-2", &error)) << error;
  EXPECT_EQ(ReadFile(dir.File("elsewhere")), "token-1\n");
  EXPECT_EQ(store.Load(), "token-2");
}

// With "old" stored beforehand, the three outcomes can be told apart: "new" was saved, nothing
// means dropped, and "old" means the file was left alone, which happens only when no token was
// sent and none was handed.
TEST(KeepRestoreTokenTest, KeepsWhatThePortalHandedAndDropsWhatItDidNotTake) {
  const struct {
    const char* name;
    bool sent;
    PortalAnswer answer;
    std::string handed;
    std::optional<std::string> kept;
  } cases[] = {
      {"first session, token handed", false, PortalAnswer::kStarted, "new", "new"},
      {"token used, a new one handed", true, PortalAnswer::kStarted, "new", "new"},
      {"token sent, none handed back", true, PortalAnswer::kStarted, "", std::nullopt},
      {"token sent, the user refused", true, PortalAnswer::kRefused, "", std::nullopt},
      {"token sent, dialog closed", true, PortalAnswer::kDialogClosed, "", std::nullopt},
      {"none sent, refused", false, PortalAnswer::kRefused, "", "old"},
      {"none sent, none handed", false, PortalAnswer::kStarted, "", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RestoreTokenStore store(dir.path());
    std::string error;
    ASSERT_TRUE(store.Save("old", &error));
    KeepRestoreToken(store, c.sent, c.answer, c.handed);
    EXPECT_EQ(store.Load(), c.kept);
  }
}

}  // namespace
}  // namespace wayland
