/*
 * Runs the certificate file provider against real folders and checks what lands on disk, or that
 * nothing does. The fixture steers it through environment variables alone, so these have to be set
 * before a provider is constructed, because the constructor does all the work. Success is judged
 * by the path, content and mode of the file; failure by an empty path together with the captured
 * log text.
 */
#include "broker_trust_store/root_ca_posix.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "broker_trust_store/root_ca_certificate.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// Points the runtime folder, a temporary directory that every user may
// write to (as /tmp) and the CA-file setting at test values and captures the
// log; restores everything afterwards.
class RootCATest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_unique<velmora::test::LogCapture>();
    ASSERT_EQ(::mkdir(run_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared_.c_str(), 0777), 0);
    // The umask can strip bits from the mode given to mkdir; chmod is not subject to it, so the
    // folder really gets 01777.
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    ::setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    ::setenv("TMPDIR", shared_.c_str(), 1);
    ::unsetenv(kBrokerCaFileVariable);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    ::unsetenv(kBrokerCaFileVariable);
    sink_.reset();
  }
  // Hidden entries are listed too, so an empty result means that the folder holds nothing at all.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Has to be declared before run_ and shared_: members are initialised in declaration order, and
  // both paths are derived from it.
  TempDir dir_;
  const std::string run_ = dir_.File("run");
  const std::string shared_ = dir_.File("tmp");
  std::unique_ptr<velmora::test::LogCapture> sink_;
};

// The file lies in the runtime folder, which no other user may list or
// write to; nothing goes to the shared temporary directory, where a cleaner
// could remove it and another user put their certificate under its name.
TEST_F(RootCATest, WritesBuiltInCertificateToPrivateFilesThatOutliveProvider) {
  std::string first, second;
  {
    // Both providers are alive together, so each needs a name of its own. Leaving the block runs
    // their destructors, which close the descriptors but do not unlink, so the files can still be
    // read below.
    RootCAPosix a;
    RootCAPosix b;
    first = a.GetPath();
    second = b.GetPath();
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(Names(shared_).empty());
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(run_ + "/kqz", 0), 0u) << path;
    // One character for the slash and nine for the name: "kqz" plus the six that mkostemp fills
    // in.
    EXPECT_EQ(path.size(), run_.size() + 1 + 9);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.size(), 1187u);
    EXPECT_EQ(text, kAmazonRootCA1Pem);
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(text.back(), '-');
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  RootCAPosix::RemoveFile(first);
  RootCAPosix::RemoveFile(second);
  struct stat st {};
  EXPECT_NE(::stat(first.c_str(), &st), 0);
}

// Without a runtime folder the file goes to a private folder of this user's
// inside the temporary directory, made 0700.
TEST_F(RootCATest, WithoutARuntimeFolderAPrivateTemporaryFolderHoldsTheFile) {
  ::unsetenv("XDG_RUNTIME_DIR");
  RootCAPosix ca;
  const std::string folder = shared_ + "/velmora-" + std::to_string(::geteuid());
  ASSERT_EQ(ca.GetPath().rfind(folder + "/kqz", 0), 0u) << ca.GetPath() << sink_->Text();
  EXPECT_EQ(ReadFile(ca.GetPath()), kAmazonRootCA1Pem);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The wider mask 07777 also shows that the folder did not inherit the sticky bit or gain a
  // set-id bit.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  RootCAPosix::RemoveFile(ca.GetPath());
}

TEST_F(RootCATest, UnusableOrSharedFoldersLeavePathEmpty) {
  WriteFile(dir_.File("plain"), "x");
  ASSERT_EQ(::mkdir(dir_.File("open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.File("theirs").c_str(), 0700), 0);
  // The link leads to run_, which would be accepted under its own path, so the refusal can only
  // come from its being a link.
  ASSERT_EQ(::symlink(run_.c_str(), dir_.File("link").c_str()), 0);
  // Giving a folder to another user takes root, so without it the "theirs" case is skipped. That
  // folder is 0700, which leaves its owner as the sole reason for refusal.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir_.File("theirs").c_str(), 65534, 65534), 0);
  }
  // A case with a runtime folder expects its refusal to be final, even though shared_ would be
  // usable; a case without one reaches the temporary directory branch instead.
  struct Case {
    std::optional<std::string> runtime;  // none: unset
    std::string tmpdir;
    std::string log;
    bool needs_root = false;
  } cases[] = {
      {dir_.File("missing"), shared_, "Failed to use CA: the runtime folder " + dir_.File("missing") + " is not private"},
      {dir_.File("plain"), shared_, "it is not a folder"},
      {dir_.File("open"), shared_, "other users may reach into it (mode 0755)"},
      {dir_.File("link"), shared_, "it is a link"},
      {dir_.File("theirs"), shared_, "it belongs to another user (uid 65534)", true},
      {std::nullopt, dir_.File("missing"), "Failed to use CA: no private folder in the temporary directory"},
      {std::nullopt, dir_.File("plain"), "Failed to use CA: no private folder in the temporary directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(no runtime folder)") + " " + c.tmpdir);
    if (c.needs_root && !root) continue;
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    // Construction does not throw on these folders; the failure shows only in the path and the
    // log.
    RootCAPosix ca;
    EXPECT_EQ(ca.GetPath(), "");
    EXPECT_NE(sink_->Text().find(c.log), std::string::npos) << sink_->Text();
  }
  // A refused runtime folder must not lead to a file or a private subfolder in the temporary
  // directory.
  EXPECT_TRUE(Names(shared_).empty());
}

TEST_F(RootCATest, ConfiguredCaFileReplacesBuiltInCertificate) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n";
  WriteFile(dir_.File("ca.pem"), pem);
  ::setenv(kBrokerCaFileVariable, dir_.File("ca.pem").c_str(), 1);
  {
    RootCAPosix ca;
    ASSERT_FALSE(ca.GetPath().empty());
    // The text is copied byte for byte, including the final line break that the built-in
    // certificate does not have.
    EXPECT_EQ(ReadFile(ca.GetPath()), pem);
    RootCAPosix::RemoveFile(ca.GetPath());
  }

  // A configured file that cannot be read must not fall back to anything.
  for (const std::string& bad : {dir_.File("absent.pem"), dir_.path()}) {
    SCOPED_TRACE(bad);
    ::setenv(kBrokerCaFileVariable, bad.c_str(), 1);
    // The second value is a folder: even if it can be opened, it yields no text, and empty text
    // counts as a failed read.
    RootCAPosix ca;
    EXPECT_EQ(ca.GetPath(), "");
    EXPECT_NE(sink_->Text().find("Failed to read broker CA file"), std::string::npos);
  }
}

}  // namespace
}  // namespace remoting
