#include "platform/applinks/app_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace velmora::platform {
namespace {

// Without a runtime folder the socket goes into this user's private folder
// in the temporary folder; one that another user made there first is
// refused, and this start goes on without a socket.
TEST(SingleInstanceTest, WithoutARuntimeFolderOnlyAPrivateFolderOfThisUsersOwnIsUsed) {
  velmora::test::SavedEnvironment saved({"XDG_RUNTIME_DIR", "TMPDIR"});
  test::TempDir tmp;
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string own = tmp.File("velmora-" + std::to_string(geteuid()));
  EXPECT_EQ(SingleInstance::SocketPath().toStdString(), own + "/velmora-app.sock");
  struct stat st {};
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(SingleInstance::SocketPath(QString::fromStdString(tmp.path())).toStdString(),
            tmp.path() + "/velmora-app.sock");

  if (geteuid() == 0) {
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    test::LogCapture log;
    EXPECT_TRUE(SingleInstance::SocketPath().isEmpty());
    EXPECT_NE(log.Text().find("Refusing the folder " + own + ": it belongs to another user (uid 65534)"),
              std::string::npos)
        << log.Text();
    SingleInstance instance(SingleInstance::SocketPath());
    EXPECT_FALSE(instance.HandOverOrListen({}));
    EXPECT_FALSE(instance.listening());
  }
}

}  // namespace
}  // namespace velmora::platform
