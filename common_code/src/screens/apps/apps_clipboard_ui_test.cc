// The app info popup copies through the system clipboard: run with the xcb
// platform on an Xvfb display, and read back by another program (xclip).
#include <gtest/gtest.h>

#include <future>

#include "common_code/src/app/main_app.h"
#include "common_code/src/screens/apps/app_dialogs.h"
#include "common_code/src/widgets/snack_bar.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

// Borrowed from the environment below, which owns the display; set as the last step of SetUp, so
// Paste may use it only while tests run.
XvfbDisplay* g_display = nullptr;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<XvfbDisplay>(1280, 800);
    // A failed assertion returns from SetUp here, so neither the variables nor g_display are set
    // for a display that did not start.
    ASSERT_TRUE(display_->ok()) << display_->error();
    // Qt chooses its platform plugin when the application object is constructed, so both variables
    // must be in place before then.
    setenv("DISPLAY", display_->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    g_display = display_.get();
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<XvfbDisplay> display_;
};
// Registered during static initialization, before the tests run; googletest takes ownership of the
// environment and deletes it.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// xclip's answer, read while the app's loop runs (the app owns the selection).
std::optional<std::string> Paste(UiApp& ui) {
  // On X11 the owner of the selection answers each request from its event loop. Reading on this
  // thread would block that loop, and xclip would wait for an answer that cannot come.
  auto pasted = std::async(std::launch::async, [] { return XclipPaste(g_display->display()); });
  // A zero wait only polls, so the loop keeps turning between checks.
  ui.WaitUntil([&] { return pasted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return pasted.get();
}

TEST(AppsClipboardUiTest, AppInfoCopiesCommandAndIconAddress) {
  UiApp ui;
  ASSERT_TRUE(ui.backend().running());
  const std::string ws = ui.backend().AddWorkspace({{"id", "ws-1"}, {"name", "Studio"}});
  ui.backend().SetPermissions(ws, {{"isOwner", true}, {"workspaceId", ws}, {"canManageApps", true}});
  ui.Start({.signed_in = true});
  ASSERT_TRUE(ui.WaitForItem("appsScreen")) << ui.Dump();

  api::App app;
  app.name = "Zed";
  app.cmd = "steam://rungameid/1";
  app.iconUrl = "https://cdn.example.com/zed.png";
  screens::ShowAppDetailsPopup(ui.main_app()->navigator(), app);
  ASSERT_TRUE(ui.WaitForItem("appInfoCopyCmd")) << ui.Dump();
  EXPECT_EQ(ui.Text("appInfoTitle"), "App info");
  EXPECT_EQ(ui.Text("appInfoCmd"), "Cmd: steam://rungameid/1");
  ASSERT_TRUE(ui.Click("appInfoCopyCmd"));
  // The bare command is copied, without the "Cmd: " label that the popup shows before it.
  EXPECT_EQ(Paste(ui), "steam://rungameid/1");
  EXPECT_EQ(widgets::SnackBarMessenger::instance().text(), "Cmd copied to clipboard");
  ASSERT_TRUE(ui.Click("appInfoCopyIcon"));
  EXPECT_EQ(Paste(ui), "https://cdn.example.com/zed.png");
  EXPECT_EQ(widgets::SnackBarMessenger::instance().text(), "Icon link copied to clipboard");
  ASSERT_TRUE(ui.Click("appInfoClose"));
  // The second popup uses the same item names, so the first must be gone before the checks below
  // can tell them apart.
  ASSERT_TRUE(ui.WaitForGone("appDetailsPopup"));

  // Nothing to copy: the texts say so and there is no copy button.
  api::App bare;
  bare.name = "Bare";
  bare.cmd = "";
  screens::ShowAppDetailsPopup(ui.main_app()->navigator(), bare);
  ASSERT_TRUE(ui.WaitForItem("appDetailsPopup")) << ui.Dump();
  EXPECT_EQ(ui.Text("appInfoCmd"), "Cmd: no cmd provided");
  EXPECT_EQ(ui.Text("appInfoIcon"), "App icon: no url provided");
  EXPECT_FALSE(ui.Visible("appInfoCopyCmd"));
  EXPECT_FALSE(ui.Visible("appInfoCopyIcon"));
}

}  // namespace
}  // namespace velmora::test
