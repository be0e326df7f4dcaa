// The app shell through its real views: sign-in gate, home page and tabs,
// navigation, theme, title bar and close guard.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <cstdlib>

#include "common_code/src/app/main_app.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

class ShellUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ASSERT_TRUE(ui_.identity().running());
    ui_.SeedSampleWorkspace();
  }
  UiApp ui_;
};

TEST_F(ShellUiTest, SignedOutShowsLoginScreenAndSignInLandsOnTheHomePage) {
  ui_.Start();
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("loginHeadline"), "Remoting for gamers and creators");
  EXPECT_EQ(ui_.Text("loginPitch"),
            "Access your games, apps and desktops with gaming\u2011grade streaming technology.");
  EXPECT_EQ(ui_.Text("signInButton"), "Sign in");
  EXPECT_TRUE(ui_.Enabled("signInButton"));
  EXPECT_EQ(ui_.Text("titleText"), "Velmora");
  EXPECT_FALSE(ui_.Visible("mainScaffold"));

  ASSERT_TRUE(ui_.SignInThroughBrowser()) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
  for (const char* tab : {"sideBar_Apps", "sideBar_Computers", "sideBar_Settings"}) {
    EXPECT_TRUE(ui_.Visible(tab)) << tab;
  }
  EXPECT_TRUE(ui_.Visible("tabPage_AppsScreen"));
  EXPECT_FALSE(ui_.Visible("loginScreen"));
  if (const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS")) {
    ui_.SaveScreenshot(std::string(dir) + "/home.png");
  }
}

TEST_F(ShellUiTest, LoginScreenStacksWhenTallerThanWide) {
  ui_.Start({.width = 500, .height = 900});
  ASSERT_TRUE(ui_.WaitForItem("loginScreen"));
  QQuickItem* picture = ui_.Find("loginPicture");
  QQuickItem* texts = ui_.Find("loginTexts");
  ASSERT_TRUE(picture && texts);
  EXPECT_GE(texts->y(), picture->y() + picture->height() - 1);
  ui_.Resize(1280, 720);
  ASSERT_TRUE(ui_.WaitUntil([&] { return picture->x() > texts->x(); }));
}

}  // namespace
}  // namespace velmora::test
