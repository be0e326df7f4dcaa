/*
 * Plants something at the folder's path, then puts it to MakePrivateFolder, NotPrivateFolder and
 * PrivateTemporaryFolder in turn and expects them to agree. One table drives this: a case without
 * a reason must end as a folder of mode 0700, one with a reason must be refused and the reason
 * logged.
 */
#include "platform/private_folder/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace velmora::platform {
namespace {

// The chmod sets the exact mode, which mkdir alone would not: with umask 022, asking for 0770
// gives 0750.
void Folder(const std::string& path, mode_t mode) {
  mkdir(path.c_str(), 0700);
  chmod(path.c_str(), mode);
}

// Answers 0 for a path that cannot be read, which never equals the 0700 expected below.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What another user may have left where the folder goes, and whether it is
// used.
TEST(PrivateFolderTest, OnlyAFolderOfThisUsersOwnThatNobodyElseReachesIsUsed) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const std::string& path)> plant;  // none: nothing there
    const char* reason;                                   // none: used
    bool needs_root = false;
  } cases[] = {
      {"nothing there: made private", nullptr, nullptr},
      {"own private folder", [](const std::string& p) { Folder(p, 0700); }, nullptr},
      {"own folder others may read", [](const std::string& p) { Folder(p, 0755); },
       "other users may reach into it (mode 0755)"},
      {"own folder its group may write", [](const std::string& p) { Folder(p, 0770); },
       "other users may reach into it (mode 0770)"},
      {"another user's private folder",
       [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         // A failed ASSERT here leaves only this lambda, not the test.
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user (uid 65534)", true},
      {"a link to a private folder",
       [](const std::string& p) {
         mkdir((p + "-target").c_str(), 0700);
         symlink((p + "-target").c_str(), p.c_str());
       },
       "it is a link"},
      {"a file", [](const std::string& p) { test::WriteFile(p, "x"); }, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    test::TempDir tmp{"velmora-private"};
    const std::string folder = tmp.File("velmora-" + std::to_string(geteuid()));
    if (c.plant) c.plant(folder);
    test::LogCapture log;
    // Must come before NotPrivateFolder: in the first case this call makes the folder that the
    // next one inspects.
    EXPECT_EQ(MakePrivateFolder(folder), c.reason == nullptr);
    EXPECT_EQ(NotPrivateFolder(folder).value_or(""), c.reason ? c.reason : "");
    if (c.reason) {
      EXPECT_NE(log.Text().find("Refusing the folder " + folder + ": " + c.reason), std::string::npos) << log.Text();
    } else {
      EXPECT_EQ(Mode(folder), 0700u);
    }

    // The temporary folder's own follows the same rule.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // The added slash checks that trailing ones are dropped, since the result must equal `folder`.
    setenv("TMPDIR", (tmp.path() + "/").c_str(), 1);
    EXPECT_EQ(PrivateTemporaryFolder(), c.reason ? "" : folder);
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace velmora::platform
