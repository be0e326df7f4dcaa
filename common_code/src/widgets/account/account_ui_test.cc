// The account menu and the feedback form through their real views.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <string>
#include <vector>

#include "common_code/src/app/main_app.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "platform/state/container.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

constexpr char kLight[] = "\u2600";
constexpr char kDark[] = "\u263E";

class AccountUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.backend().running());
    ASSERT_TRUE(ui_.identity().running());
    ui_.SeedSampleWorkspace();
  }
  // Signed in on the home page, with the workspace's permissions loaded the
  // way the screens load them (with the computer list).
  void StartHome() {
    ui_.Start({.signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("homeTabs")) << ui_.Dump();
    hosts_ = ui_.container()->listen(providers::hostListProvider, [](const auto&) {});
  }
  bool OpenMenu() {
    if (!ui_.Click("accountIconButton")) return false;
    return ui_.WaitForItem("accountMemberName");
  }
  // Where the item's top is in the window.
  double Top(const std::string& name) {
    QQuickItem* item = ui_.Find(name);
    return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
  }
  bool Dark() {
    return ui_.container()->read(providers::themeProvider).brightness == theme::Brightness::kDark;
  }

  UiApp ui_;
  state::Subscription hosts_;
};

TEST_F(AccountUiTest, MenuShowsTheMemberAndItsEntriesDoWhatTheySay) {
  StartHome();
  ASSERT_TRUE(OpenMenu()) << ui_.Dump();
  ASSERT_TRUE(ui_.WaitForText("accountMemberName", "Ann")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("accountSettingsItem"), "Account settings");
  EXPECT_EQ(ui_.Text("accountLogOutItem").rfind("Log out", 0), 0u);
  EXPECT_EQ(ui_.Text("accountFeedbackItem").rfind("Send us feedback", 0), 0u);

  // The account page, with the campaign query.
  ASSERT_TRUE(ui_.Click("accountSettingsItem"));
  ASSERT_TRUE(ui_.WaitForGone("accountMemberName"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return !ui_.launcher().launched().empty(); }));
  EXPECT_EQ(ui_.launcher().launched().back(),
            "https://velmora.com/account?utm_source=macos-app&utm_medium=app&utm_campaign=account-icon");

  // The theme: the symbol follows the theme in force.
  ASSERT_TRUE(OpenMenu());
  const bool dark = Dark();
  EXPECT_EQ(ui_.Text("accountThemeItemSymbol"), dark ? kDark : kLight);
  ASSERT_TRUE(ui_.Click("accountThemeItem"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return Dark() != dark; }));
  ASSERT_TRUE(OpenMenu());
  EXPECT_EQ(ui_.Text("accountThemeItemSymbol"), dark ? kLight : kDark);

  // The button closes its own menu.
  ASSERT_TRUE(ui_.Click("accountIconButton"));
  ASSERT_TRUE(ui_.WaitForGone("accountMemberName"));

  // The feedback form.
  ASSERT_TRUE(OpenMenu());
  ASSERT_TRUE(ui_.Click("accountFeedbackItem"));
  ASSERT_TRUE(ui_.WaitForItem("userFeedbackDialog")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("feedbackCancelButton"));
  ASSERT_TRUE(ui_.WaitForGone("userFeedbackDialog"));

  // Log out: back to the login screen.
  ASSERT_TRUE(OpenMenu());
  ASSERT_TRUE(ui_.Click("accountLogOutItem"));
  ASSERT_TRUE(ui_.WaitForItem("loginScreen")) << ui_.Dump();
}

TEST_F(AccountUiTest, MemberWithoutANameIsUser) {
  ui_.backend().SetPermissions("ws-1", {{"isOwner", true}, {"workspaceId", "ws-1"}});
  StartHome();
  ASSERT_TRUE(OpenMenu());
  EXPECT_EQ(ui_.Text("accountMemberName"), "User");
}

// At the 1,000-character limit the field takes nothing more: what is typed
// past it is dropped where it went in, and the text stays in order, also
// when the cursor sits in the middle or a symbol needs two UTF-16 units.
TEST_F(AccountUiTest, FeedbackFieldStopsAtItsLimitWithoutScramblingTheText) {
  StartHome();
  ASSERT_TRUE(ui_.Click("feedbackButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackField")) << ui_.Dump();
  ASSERT_TRUE(ui_.Click("feedbackField"));
  QQuickItem* field = ui_.Find("feedbackField");
  ASSERT_NE(field, nullptr);
  struct Case {
    const char* name;
    std::string before;  // the field's text, the cursor at `cursor`
    int cursor;
    std::string typed;
    std::string after;
  };
  const std::string a996(996, 'a');
  const std::vector<Case> cases = {
      {"typing up to the limit and past it at the end", a996, 996, "XYZ123", a996 + "XYZ1"},
      {"typing past the limit in the middle", std::string(500, 'a') + std::string(500, 'b'), 500, "XYZ",
       std::string(500, 'a') + std::string(500, 'b')},
      {"a symbol of two UTF-16 units counts as one character", std::string(999, 'a') + "\xF0\x9F\x98\x80", 1001,
       "QR", std::string(999, 'a') + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    field->setProperty("text", QString::fromStdString(c.before));
    field->setProperty("cursorPosition", c.cursor);
    ui_.Pump();
    ui_.Type(c.typed);
    ui_.Pump();
    EXPECT_EQ(ui_.Text("feedbackField"), c.after) << c.name;
    EXPECT_EQ(ui_.Text("feedbackCounter"), "1000/1000") << c.name;
  }
}

TEST_F(AccountUiTest, FeedbackIsSentOnceAndShowsTheResult) {
  StartHome();
  // A first reply that fails: the error line, the text kept, a retry.
  ui_.backend().Script("POST", "/suggestions", {.status = 500, .body = "", .times = 1});
  ASSERT_TRUE(ui_.Click("feedbackButton"));  // the title bar's
  ASSERT_TRUE(ui_.WaitForItem("feedbackField")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("feedbackTitle"), "How can we make Velmora better?");
  EXPECT_EQ(ui_.Text("feedbackCounter"), "0/1000");
  ASSERT_TRUE(ui_.Click("feedbackField"));
  ui_.Type("More games");
  ASSERT_TRUE(ui_.WaitForText("feedbackCounter", "10/1000"));

  const double top = Top("userFeedbackDialog");
  ASSERT_TRUE(ui_.Click("feedbackSendButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackError")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("feedbackError"),
            "An error occurred while posting your feedback. Please try again later.");
  // The error line grows the dialog below; its top stays.
  ui_.Pump();
  EXPECT_EQ(Top("userFeedbackDialog"), top);
  EXPECT_EQ(ui_.Text("feedbackField"), "More games");
  EXPECT_TRUE(ui_.backend().Suggestions().empty());

  ASSERT_TRUE(ui_.Click("feedbackSendButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackThanks")) << ui_.Dump();
  EXPECT_EQ(ui_.Text("feedbackThanks"),
            "Your feedback has been successfully submitted. Thank you for helping us make things "
            "better.");
  EXPECT_FALSE(ui_.Visible("feedbackSendButton"));
  EXPECT_FALSE(ui_.Visible("feedbackField"));
  const auto suggestions = ui_.backend().Suggestions();
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].value("suggestion", ""), "More games");
  EXPECT_EQ(suggestions[0].value("clientOs", ""), "Linux");

  ASSERT_TRUE(ui_.Click("feedbackDoneButton"));
  ASSERT_TRUE(ui_.WaitForGone("userFeedbackDialog"));
  // Two posts in all: the refused one and the accepted one.
  int posts = 0;
  for (const auto& r : ui_.backend().requests()) posts += r.path == "/suggestions";
  EXPECT_EQ(posts, 2);
}

// An empty or blank suggestion cannot be sent: "Send feedback" stays
// disabled, a click on it posts nothing and shows no thanks.
TEST_F(AccountUiTest, FeedbackOfOnlyBlanksCannotBeSent) {
  StartHome();
  ASSERT_TRUE(ui_.Click("feedbackButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackField")) << ui_.Dump();
  EXPECT_FALSE(ui_.Enabled("feedbackSendButton"));
  ui_.Click("feedbackSendButton");
  ASSERT_TRUE(ui_.Click("feedbackField"));
  ui_.Type("   ");
  ASSERT_TRUE(ui_.WaitForText("feedbackCounter", "3/1000"));
  EXPECT_FALSE(ui_.Enabled("feedbackSendButton"));
  ui_.Click("feedbackSendButton");
  ui_.Pump(std::chrono::milliseconds(300));
  EXPECT_FALSE(ui_.Visible("feedbackThanks"));
  EXPECT_FALSE(ui_.Visible("feedbackProgress"));
  EXPECT_TRUE(ui_.backend().Suggestions().empty());

  ui_.Type("x");
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Enabled("feedbackSendButton"); }));
  ASSERT_TRUE(ui_.Click("feedbackSendButton"));
  ASSERT_TRUE(ui_.WaitForItem("feedbackThanks")) << ui_.Dump();
  ASSERT_EQ(ui_.backend().Suggestions().size(), 1u);
  EXPECT_EQ(ui_.backend().Suggestions()[0].value("suggestion", ""), "   x");
}

}  // namespace
}  // namespace velmora::test
