#include "broker_trust_store/root_ca_posix.h"

#include <stdlib.h>
#include <sys/stat.h>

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

// Points the temporary directory and the CA-file setting at test values and
// captures the log; restores everything afterwards.
class RootCATest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_unique<velmora::test::LogCapture>();
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    ::unsetenv(kBrokerCaFileVariable);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv(kBrokerCaFileVariable);
    sink_.reset();
  }

  TempDir dir_;
  std::unique_ptr<velmora::test::LogCapture> sink_;
};

TEST_F(RootCATest, WritesBuiltInCertificateToPrivateFilesThatOutliveProvider) {
  std::string first, second;
  {
    RootCAPosix a;
    RootCAPosix b;
    first = a.GetPath();
    second = b.GetPath();
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(dir_.path() + "/kqz", 0), 0u) << path;
    EXPECT_EQ(path.size(), dir_.path().size() + 1 + 9);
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

TEST_F(RootCATest, UnusableTemporaryDirectoryLeavesPathEmpty) {
  WriteFile(dir_.File("plain"), "x");
  struct Case {
    std::string tmpdir;
    std::string log;
  } cases[] = {
      {dir_.File("missing"), "Failed to use CA: "},
      {dir_.File("plain"), "Failed to use CA: "},
      // A directory nobody (root included) can create files in.
      {"/proc/self", "Failed to create temp file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    RootCAPosix ca;
    EXPECT_EQ(ca.GetPath(), "");
    EXPECT_NE(sink_->Text().find(c.log), std::string::npos) << sink_->Text();
  }
}

TEST_F(RootCATest, ConfiguredCaFileReplacesBuiltInCertificate) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n";
  WriteFile(dir_.File("ca.pem"), pem);
  ::setenv(kBrokerCaFileVariable, dir_.File("ca.pem").c_str(), 1);
  {
    RootCAPosix ca;
    ASSERT_FALSE(ca.GetPath().empty());
    EXPECT_EQ(ReadFile(ca.GetPath()), pem);
    RootCAPosix::RemoveFile(ca.GetPath());
  }

  // A configured file that cannot be read must not fall back to anything.
  for (const std::string& bad : {dir_.File("absent.pem"), dir_.path()}) {
    SCOPED_TRACE(bad);
    ::setenv(kBrokerCaFileVariable, bad.c_str(), 1);
    RootCAPosix ca;
    EXPECT_EQ(ca.GetPath(), "");
    EXPECT_NE(sink_->Text().find("Failed to read broker CA file"), std::string::npos);
  }
}

}  // namespace
}  // namespace remoting
