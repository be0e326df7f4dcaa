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

// Puts these environment variables back as they were when it goes away,
// however the test ends.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Without a runtime folder the socket goes into this user's private folder
// in the temporary folder; one that another user made there first is
// refused, and this start goes on without a socket.
TEST(SingleInstanceTest, WithoutARuntimeFolderOnlyAPrivateFolderOfThisUsersOwnIsUsed) {
  SavedEnvironment saved({"XDG_RUNTIME_DIR", "TMPDIR"});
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
