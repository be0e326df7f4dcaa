// The update check against a fake download host through the real HTTP
// client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/version_checker/update_check.h"
#include "common_code/src/version_checker/update_settings.h"
#include "common_code/src/version_checker/update_test_util.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"
#include "tests/support/fake_update_host/fake_update_host.h"

namespace velmora::updates {
namespace {

using testing::FeedText;
using testing::UiLoop;

// Runs one check to its end on the test's loop. The task's result arrives through the loop's
// poster, so the loop has to be pumped before the task can be read. A failed or unfinished task is
// reported as a test failure and also returned as no offer, so a case that expects no offer cannot
// pass because the task broke.
std::optional<UpdateOffer> Check(UiLoop& loop, UpdateCheckOptions options) {
  auto task = checkForUpdates(loop.poster(), std::move(options));
  EXPECT_TRUE(loop.pumpUntil([&] { return task.done(); }));
  EXPECT_FALSE(task.failed());
  return task.done() && !task.failed() ? task.get() : std::nullopt;
}

TEST(UpdateCheck, OffersWhatTheLinuxEntrySays) {
  test::FakeUpdateHost host;
  ASSERT_TRUE(host.running());
  const std::string pkg = "https://download.velmora.com/velmora_2.0.0_amd64.deb";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<bool> forced;  // none: no offer
  };
  // Read each row against the current version 1.5.0: the first argument of FeedText is the latest
  // version, the second the minimum. With 2.0.0 and 1.6.0 the running 1.5.0 lies below the
  // minimum, so the offer is forced; with 2.0.0 and 2.1.0 even the latest version would miss the
  // minimum, so nothing is offered.
  const std::vector<Case> cases = {
      {"same version", 200, FeedText("1.5.0", "1.0.0", pkg), std::nullopt},
      {"newer", 200, FeedText("2.0.0", "1.0.0", pkg), false},
      {"below minimum", 200, FeedText("2.0.0", "1.6.0", pkg), true},
      {"minimum above latest", 200, FeedText("2.0.0", "2.1.0", pkg), std::nullopt},
      {"malformed JSON", 200, "{\"versions\": [", std::nullopt},
      {"JSON but not an object", 200, "[1, 2]", std::nullopt},
      {"no linux entry", 200,
       R"({"versions":[{"os":"macos","latest_version":"9.0.0","minimum_required_version":"9.0.0"}]})",
       std::nullopt},
      {"empty latest", 200, FeedText("", "1.0.0", pkg), std::nullopt},
      {"not found", 404, FeedText("2.0.0", "1.0.0", pkg), std::nullopt},
      {"server error", 500, FeedText("2.0.0", "1.0.0", pkg), std::nullopt},
      {"created, not ok", 201, FeedText("2.0.0", "1.0.0", pkg), std::nullopt},
  };
  UiLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.SetFeed(c.status, c.body);
    auto offer = Check(loop, {.hostUrl = host.base_url(), .currentVersion = "1.5.0"});
    // This has to be an ASSERT: it proves that forced holds a value whenever there is an offer,
    // which the dereference below relies on.
    ASSERT_EQ(offer.has_value(), c.forced.has_value());
    if (offer) {
      EXPECT_EQ(offer->forced, *c.forced);
      EXPECT_EQ(offer->version, "2.0.0");
      EXPECT_EQ(offer->url, pkg);
    }
  }
  // One request for each case, so a 404 or 500 answer is not retried and a malformed feed is not
  // fetched again.
  EXPECT_EQ(host.requested_paths().size(), cases.size());
  EXPECT_EQ(host.requested_paths().front(), "/updates.json");
}

// Both addresses must end as an empty offer and not as a failed task, since Check also expects
// that the task did not fail.
TEST(UpdateCheck, GivesNoOfferWithoutAUsableHost) {
  UiLoop loop;
  // Nobody listens there.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreePort());
  EXPECT_FALSE(Check(loop, {.hostUrl = closed, .currentVersion = "1.0.0"}));
  // Plain http is refused off the loopback interface, before anything is sent.
  EXPECT_FALSE(Check(loop, {.hostUrl = "http://download.velmora.com", .currentVersion = "1.0.0"}));
}

TEST(UpdateCheck, ChecksTheHostsCertificate) {
  test::TempDir dir;
  auto certs = test::MakeTestCertificates(dir.path());
  ASSERT_TRUE(certs);
  test::FakeUpdateHost host({.cert_file = certs->cert_file, .key_file = certs->key_file});
  ASSERT_TRUE(host.running());
  host.SetFeed(200, FeedText("2.0.0", "1.0.0", "https://download.velmora.com/v.deb"));
  UiLoop loop;
  // The two checks below differ in nothing but the CA file, so their different outcomes can come
  // from the certificate alone.
  auto with_ca = [](const std::string& ca) {
    api::TransportOptions t;
    t.ca_file = ca;
    return t;
  };
  EXPECT_FALSE(Check(loop, {.hostUrl = host.base_url(),
                            .currentVersion = "1.0.0",
                            .transport = with_ca(certs->other_ca_file)}));
  EXPECT_TRUE(Check(loop, {.hostUrl = host.base_url(),
                           .currentVersion = "1.0.0",
                           .transport = with_ca(certs->ca_file)}));

  // The settings: VELMORA_UPDATE_URL and VELMORA_UPDATE_CA_FILE.
  setenv("VELMORA_UPDATE_URL", host.base_url().c_str(), 1);
  setenv("VELMORA_UPDATE_CA_FILE", certs->ca_file.c_str(), 1);
  // With neither hostUrl nor transport given, the check has to take both the address and the CA
  // file from the environment. It would fail here if either variable were ignored.
  EXPECT_TRUE(Check(loop, {.currentVersion = "1.0.0"}));
  unsetenv("VELMORA_UPDATE_URL");
  unsetenv("VELMORA_UPDATE_CA_FILE");
  // The variable is gone by now, so this also shows that the address is read anew on each call and
  // not kept from the check above.
  EXPECT_EQ(UpdateHostUrl(), kDefaultUpdateHost);
}

// The claim is state of the whole process. Resetting it first makes the test independent of what
// ran before, and resetting it last leaves it free for later tests.
TEST(UpdateCheck, RunsOncePerProcess) {
  resetUpdateCheckClaim();
  EXPECT_TRUE(claimUpdateCheck());
  EXPECT_FALSE(claimUpdateCheck());
  EXPECT_FALSE(claimUpdateCheck());
  resetUpdateCheckClaim();
}

TEST(UpdateSettings, AddressesAndFileNames) {
  const std::vector<std::pair<std::string, bool>> urls = {
      {"https://download.velmora.com/a.deb", true},
      {"https://download.velmora.com/a.deb?sig=1", true},
      {"http://127.0.0.1:8080/a.deb", true},
      {"http://localhost/a.deb", true},
      {"http://[::1]:9/a.deb", true},
      {"http://download.velmora.com/a.deb", false},
      {"http://127.0.0.1.example.com/a.deb", false},
      {"ftp://download.velmora.com/a.deb", false},
      {"https://user@download.velmora.com/a.deb", false},
      {"https://download.velmora.com/a b.deb", false},
      {"", false},
      {"download.velmora.com/a.deb", false},
  };
  // CheckUpdateUrl gives a reason when it refuses an address and nothing when it accepts one,
  // hence the negation.
  for (const auto& [url, ok] : urls) EXPECT_EQ(!CheckUpdateUrl(url), ok) << url;
  EXPECT_EQ(PackageFileName("2.1.0-rc.1"), "velmora_2.1.0-rc.1_amd64.deb");
}

TEST(UpdateSettings, DownloadFolderFollowsTheUserDirectories) {
  test::TempDir dir;
  test::WriteFile(dir.File("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + dir.path() + "/Fetched\"\n");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned. After this, old
  // serves just to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // EXPECT instead of ASSERT, so that the environment below is put back even when the folder is
  // wrong.
  EXPECT_EQ(DownloadFolder(), dir.path() + "/Fetched");
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// Without a home the package goes into this user's private folder in the
// temporary folder, where nobody else can swap it before it is installed;
// one that another user made there first is refused.
TEST(UpdateSettings, WithoutAHomeOnlyAPrivateFolderOfThisUsersOwnTakesThePackage) {
  velmora::test::SavedEnvironment saved({"HOME", "TMPDIR"});
  test::TempDir tmp;
  unsetenv("HOME");
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string own = tmp.File("velmora-" + std::to_string(geteuid()));
  EXPECT_EQ(DownloadFolder(), own + "/Downloads");
  struct stat st {};
  // The folder exists because the DownloadFolder call above created it. lstat looks at the entry
  // itself, so a symbolic link to some other folder would not pass for it.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Giving a folder to another user needs root, so the refusal can be tried just when the test
  // runs as root.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    test::LogCapture log;
    // An empty string is how the refusal reaches callers; UpdateDownload::start turns it into a
    // start failure.
    EXPECT_EQ(DownloadFolder(), "");
    EXPECT_NE(log.Text().find("Refusing the folder " + own + ": it belongs to another user (uid 65534)"),
              std::string::npos)
        << log.Text();
  }
}

}  // namespace
}  // namespace velmora::updates
