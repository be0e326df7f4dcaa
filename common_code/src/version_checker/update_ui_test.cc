// The update check and download through the real dialogs, against a fake
// download host, with a recording stand-in for xdg-open.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/main_app.h"
#include "common_code/src/version_checker/update_check.h"
#include "common_code/src/version_checker/update_dialogs.h"
#include "common_code/src/version_checker/update_test_util.h"
#include "tests/support/fake_update_host/fake_update_host.h"
#include "tests/support/fake_update_host/recording_opener.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

using updates::testing::FeedText;

// Runs the whole interface against two local servers, the backend and the download host. The feed
// address goes in through the environment and the download folder through user-dirs.dirs, so both
// must be set up before StartHome() starts the interface.
class UpdateUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.running());
    ASSERT_TRUE(ui_.backend().running());
    ui_.SeedSampleWorkspace();
    setenv("VELMORA_UPDATE_URL", host_.base_url().c_str(), 1);
    std::filesystem::create_directories(ui_.dir().File("config"));
    WriteFile(ui_.dir().File("config") + "/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"" + Downloads() + "\"\n");
    // Records the exit code instead of ending the test process.
    updates::SetUpdateQuitHandler([this](int code) { quit_ = code; });
  }
  void TearDown() override {
    // The interface stops before the handler is removed, so nothing in it can still reach for a
    // quit handler that has gone.
    ui_.Stop();
    updates::SetUpdateQuitHandler(nullptr);
    unsetenv("VELMORA_UPDATE_URL");
  }
  // A fresh interface, whose home page checks for updates once.
  void StartHome() {
    // The check is claimed once per process; without the reset a second start in one process would
    // not look at the feed.
    updates::resetUpdateCheckClaim();
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  }
  std::string Downloads() const { return ui_.dir().File("Downloads"); }
  void ClickOutside() {
    // Four pixels in from the lower left corner, clear of a dialog in the middle of the window.
    QTest::mouseClick(ui_.window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, ui_.window()->height() - 4));
    ui_.Pump(std::chrono::milliseconds(20));
  }
  std::string Pkg() const { return host_.Url("/dl/velmora.deb"); }

  FakeUpdateHost host_;
  UiApp ui_;
  std::optional<int> quit_;
};

// The home page checks once per process: each case runs in its own
// process (CTest runs every test of this file separately).
struct FeedCase {
  std::string name;
  int status;
  std::string body;
};

// Makes test output show the case's name instead of the raw bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class NoOfferTest : public UpdateUiTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(NoOfferTest, ShowsNoDialog) {
  host_.SetFeed(GetParam().status, GetParam().body);
  // Taken before the start, so the wait below can't miss a check that finishes quickly.
  const int before = updates::FinishedUpdateChecks();
  StartHome();
  // The check has to be over first: otherwise the missing dialog would prove only that the reply
  // had not come yet.
  ASSERT_TRUE(ui_.WaitUntil([&] { return updates::FinishedUpdateChecks() > before; }));
  // Past the offer's 200 ms delay: still nothing.
  ui_.Pump(std::chrono::milliseconds(400));
  EXPECT_FALSE(ui_.Visible("updateAppDialog")) << ui_.Dump();
  // Exactly one request, for the feed: no second check and no package fetched.
  EXPECT_EQ(host_.requested_paths(), std::vector<std::string>{"/updates.json"});
}

// Every feed here must lead to silence, for a different reason. In MinimumAboveLatest the required
// 3.0.0 is higher than the 2.0.0 on offer, so updating could not satisfy it. NotFound carries a
// feed that would otherwise be worth an offer, which shows that the status counts and not just the
// body.
INSTANTIATE_TEST_SUITE_P(
    Feeds, NoOfferTest,
    ::testing::Values(
        FeedCase{"SameVersion", 200, FeedText("1.0.0", "0.9.0", "https://download.velmora.com/v.deb")},
        FeedCase{"MalformedFeed", 200, "{\"versions\": [{\"os\": \"linux\""},
        FeedCase{"MinimumAboveLatest", 200,
                 FeedText("2.0.0", "3.0.0", "https://download.velmora.com/v.deb")},
        FeedCase{"NoLinuxEntry", 200,
                 R"({"versions":[{"os":"macos","latest_version":"9.0.0","minimum_required_version":"9.0.0"}]})"},
        FeedCase{"NotFound", 404, FeedText("2.0.0", "1.0.0", "https://download.velmora.com/v.deb")}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

class DismissTest : public UpdateUiTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DismissTest, ANewerVersionIsOfferedAndCanBePutAside) {
  // The minimum of 0.9.0 is what keeps this offer optional; the forced test differs by raising it
  // to 1.5.0.
  host_.SetFeed(200, FeedText("1.1.0", "0.9.0", Pkg()));
  StartHome();
  ASSERT_TRUE(ui_.WaitForItem("updateAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("updateAppTitle"), "Update available");
  EXPECT_EQ(ui_.Text("updateAppText"), "A new version is available. Would you like to update now?");
  EXPECT_TRUE(ui_.Visible("updateLaterButton"));
  EXPECT_FALSE(ui_.Visible("updateCloseAppButton"));
  // Three ways out of the same dialog, each expected to end in the same state.
  if (GetParam() == "ClickOutside") {
    ClickOutside();
  } else if (GetParam() == "Escape") {
    ui_.PressKey(Qt::Key_Escape);
  } else {
    ASSERT_TRUE(ui_.Click("updateLaterButton"));
  }
  ASSERT_TRUE(ui_.WaitForGone("updateAppDialog"));
  // Gives the dialog time to come back, so the check below covers more than the moment it
  // vanished.
  ui_.Pump(std::chrono::milliseconds(100));
  EXPECT_FALSE(ui_.Visible("updateAppDialog"));
  EXPECT_FALSE(quit_);
}

INSTANTIATE_TEST_SUITE_P(Ways, DismissTest, ::testing::Values("ClickOutside", "Escape", "Later"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(UpdateUiTest, AForcedUpdateIgnoresEscapeAndClicksOutside) {
  // The minimum of 1.5.0 lies above the running version, and that makes the offer forced.
  host_.SetFeed(200, FeedText("2.0.0", "1.5.0", Pkg()));
  StartHome();
  ASSERT_TRUE(ui_.WaitForItem("updateAppDialog")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("updateAppText"), "A new version is available. Please update the app to continue.");
  EXPECT_FALSE(ui_.Visible("updateLaterButton"));
  EXPECT_TRUE(ui_.Visible("updateCloseAppButton"));

  ui_.PressKey(Qt::Key_Escape);
  ClickOutside();
  ui_.Pump(std::chrono::milliseconds(100));
  ASSERT_TRUE(ui_.WaitForItem("updateAppDialog"));
  EXPECT_TRUE(ui_.Visible("updateCloseAppButton"));
  EXPECT_FALSE(quit_);
  // One offer, not a pile of them.
  auto* navigator = qobject_cast<app::AppNavigator*>(ui_.main_app()->navigatorObject());
  ASSERT_TRUE(navigator);
  // Looking at the navigator's own list catches a second dialog hidden exactly behind the first,
  // which a visibility check would miss.
  EXPECT_EQ(navigator->dialogs().size(), 1u);

  ASSERT_TRUE(ui_.Click("updateCloseAppButton"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return quit_.has_value(); }));
  EXPECT_EQ(*quit_, 0);
}

TEST_F(UpdateUiTest, DownloadShowsProgressAndEndsWithTheInstallerOpened) {
  RecordingOpener opener;
  const std::string body(200 * 1000, 'p');
  // The host stops halfway, so the dialog rests at 50% long enough to be read and to be clicked
  // at.
  host_.SetPackage("/dl/velmora.deb", {.body = body, .hold_after = 100 * 1000});
  host_.SetFeed(200, FeedText("1.1.0", "0.9.0", Pkg()));
  StartHome();
  ASSERT_TRUE(ui_.WaitForItem("updateNowButton")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("updateNowButton"));
  ASSERT_TRUE(ui_.WaitForItem("updateProgressDialog")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("updateAppDialog"));
  EXPECT_EQ(ui_.Text("updateProgressTitle"), "Update app");
  EXPECT_EQ(ui_.Text("updateProgressText"), "Downloading new version...");
  // Waits until the host has sent its half, then for the text, since the interface catches up a
  // little later.
  ASSERT_TRUE(host_.WaitForHold(std::chrono::seconds(20)));
  ASSERT_TRUE(ui_.WaitForText("updateProgressPercent", "50%")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("updateProgressBytes"), "100.0 kB of 200.0 kB");
  // The progress dialog stays through a click outside and Escape.
  ClickOutside();
  ui_.PressKey(Qt::Key_Escape);
  EXPECT_TRUE(ui_.Visible("updateProgressDialog"));

  host_.ReleaseHold();
  ASSERT_TRUE(ui_.WaitForItem("updateCompleteDialog")) << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("updateProgressDialog"));
  EXPECT_EQ(ui_.Text("updateCompleteTitle"), "Download complete");
  EXPECT_EQ(ui_.Text("updateCompleteText"), "Your update is ready to install.");
  // The name is built from the feed's version, 1.1.0, and not from "velmora.deb" in the address.
  const std::string path = Downloads() + "/velmora_1.1.0_amd64.deb";
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200000 characters twice.
  EXPECT_TRUE(ReadFile(path) == body);
  // A finished download alone opens nothing; that takes the click on the install button.
  EXPECT_FALSE(opener.called());

  ASSERT_TRUE(ui_.Click("updateInstallButton"));
  auto args = opener.WaitForCall();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{path});
  ASSERT_TRUE(ui_.WaitUntil([&] { return quit_.has_value(); }));
  EXPECT_EQ(*quit_, 0);
}

TEST_F(UpdateUiTest, AFailedDownloadIsReportedAndNothingIsOpened) {
  RecordingOpener opener;
  // The error reply has a body, so a download that ignored the status would save "gone" as a
  // package.
  host_.SetPackage("/dl/velmora.deb", {.body = "gone", .status = 404});
  host_.SetFeed(200, FeedText("1.1.0", "0.9.0", Pkg()));
  StartHome();
  ASSERT_TRUE(ui_.WaitForItem("updateNowButton")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("updateNowButton"));
  ASSERT_TRUE(ui_.WaitForText("updateSnackBar", "Download failed: the server answered with status 404"))
      << ui_.Dump();
  EXPECT_FALSE(ui_.Visible("updateProgressDialog"));
  EXPECT_FALSE(ui_.Visible("updateAppDialog"));
  EXPECT_FALSE(ui_.Visible("updateCompleteDialog"));
  // The message goes by itself.
  ASSERT_TRUE(ui_.WaitForGone("updateSnackBar", std::chrono::seconds(10)));
  // Checked after the message has gone, which leaves time for a wrongly started installer or quit
  // to show up.
  EXPECT_FALSE(opener.called());
  EXPECT_FALSE(quit_);
  EXPECT_FALSE(std::filesystem::exists(Downloads() + "/velmora_1.1.0_amd64.deb"));
}

}  // namespace
}  // namespace velmora::test
