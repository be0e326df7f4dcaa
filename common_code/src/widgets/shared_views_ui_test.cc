// The shared views through their real Qt Quick components, on the gallery
// test page over the real app under Xvfb: each view's states, the clicks a
// user makes, what the views hand to their callers, and one screenshot per
// view in the light and the dark theme.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common_code/src/app/main_app.h"
#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"
#include "common_code/src/widgets/small_views.h"
#include "platform/state/container.h"
#include "platform/urllauncher/url_launcher.h"
#include "tests/support/ui/ui_fixture.h"
#include "tests/support/ui/ui_gallery.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

// One X display for the process (the application object outlives tests).
class XvfbEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test. The 1600 by 1000 display leaves room for the 1100 by 720
  // window the fixture asks for. A failed ASSERT stops here, before the environment is pointed at
  // a display that did not come up.
  void SetUp() override {
    display_ = std::make_unique<XvfbDisplay>(1600, 1000);
    ASSERT_TRUE(display_->ok()) << display_->error();
    setenv("DISPLAY", display_->display().c_str(), 1);
    // Qt picks its platform plugin when the application object is constructed, so both variables
    // must be set before a test makes that object.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // gtest calls this after the last test, so the display stays up for as long as any test can draw
  // on it.
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<XvfbDisplay> display_;
};
// The call runs during static initialisation, ahead of RUN_ALL_TESTS, which is what gets the
// environment registered. gtest takes ownership of the object and deletes it, so nothing here may
// delete it.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Base of the tests below. Each test gets its own app, recording launcher and gallery, so counters
// such as refreshes() and lists such as removed() start afresh with it.
class SharedViewsUiTest : public ::testing::Test {
 protected:
  // The launcher is in place before the app starts, and the gallery is made only once the main
  // scaffold is there to be replaced by the test page. If an ASSERT fails here, gtest skips the
  // test body but still runs TearDown, which therefore has to cope with a null gallery_.
  void SetUp() override {
    launcher_ = std::make_shared<platform::RecordingUrlLauncher>();
    widgets::SetWidgetsUrlLauncher(launcher_);
    ui_.Start({.width = 1100, .height = 720, .signed_in = true});
    ASSERT_TRUE(ui_.WaitForItem("mainScaffold")) << ui_.Dump();
    gallery_ = std::make_unique<UiGallery>(ui_);
    ASSERT_TRUE(gallery_->Show());
  }
  // The gallery was built on ui_, so it goes first, while the app still runs. The launcher was
  // installed through a free function and not on ui_, so it would outlive this fixture if it were
  // not taken out again.
  void TearDown() override {
    gallery_.reset();
    widgets::SetWidgetsUrlLauncher(nullptr);
  }

  // Reads the flag from the theme object the app exposes, not from the provider, so SetDark waits
  // until a toggle has really arrived there.
  bool Dark() const { return ui_.main_app()->themeObject()->property("dark").toBool(); }
  // The provider can only toggle, so the current state is compared first; asking for the theme
  // already shown changes nothing. An ASSERT in a helper like this leaves only the helper, and the
  // calling test goes on.
  void SetDark(bool dark) {
    if (Dark() != dark) ui_.container()->readNotifier(providers::themeProvider).toggleTheme();
    ASSERT_TRUE(ui_.WaitUntil([&] { return Dark() == dark; }));
    ui_.Pump(std::chrono::milliseconds(300));  // the 200 ms colour blend
  }
  // A screenshot of the view in both themes; each must show the texts and
  // the theme's page colour.
  void Shoot(const std::string& name, const std::string& item, const std::vector<std::string>& texts,
             bool dialog = false, const char* dialog_colour = "surfaceDim") {
    // Light comes first and dark last, so the app is left in the dark theme after each call. The
    // steps of a test that follow a screenshot run in dark, until the next call switches back to
    // light.
    for (bool dark : {false, true}) {
      SetDark(dark);
      // The text is read again for each theme. Every expected text is looked for as a substring of
      // the item's whole text, so neither order nor position is checked.
      const std::string shown = ui_.Text(item);
      for (const auto& text : texts) {
        EXPECT_NE(shown.find(text), std::string::npos) << name << (dark ? " dark: " : " light: ") << text
                                                       << " not in: " << shown;
      }
      const QImage image = ui_.Grab();
      ASSERT_FALSE(image.isNull());
      // The page's corner, or inside a dialog its own background.
      QObject* theme = ui_.main_app()->themeObject();
      QPoint probe(2, image.height() - 3);
      QColor expected = theme->property("surface").value<QColor>();
      if (dialog) {
        QQuickItem* view = ui_.Find(item);
        ASSERT_TRUE(view);
        // A point 8 px up and left of the item's origin. The named item sits inside the dialog's
        // padding, so this point falls on the dialog's own background and not on a text. The
        // padding has to stay wider than 8 px for this to hold.
        probe = view->mapToScene(QPointF(-8, -8)).toPoint();
        // A null colour name stands for plain white in both themes, which is what the help card
        // expects; other dialogs use the theme's surfaceDim.
        expected = dialog_colour ? theme->property(dialog_colour).value<QColor>() : QColor(Qt::white);
      }
      probe *= image.devicePixelRatio();
      // The comparison is exact apart from alpha, which rgb() leaves out of the picture by design
      // of the two calls being alike. A pixel caught halfway through the colour blend would fail,
      // hence the pause in SetDark.
      EXPECT_EQ(image.pixelColor(probe).rgb(), expected.rgb()) << name << (dark ? " dark" : " light");
      // The variable redirects the pictures to a directory of choice; otherwise they land in the
      // app's own directory. The directory must exist, since QImage::save creates none. The name
      // "help" gives shared_help_light.png and shared_help_dark.png.
      const char* dir = std::getenv("VELMORA_UI_SCREENSHOTS");
      const std::string path = std::string(dir ? dir : ui_.dir().path().c_str()) + "/shared_" + name +
                               (dark ? "_dark.png" : "_light.png");
      EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    }
  }
  // Counts the visible items named prefix0, prefix1 and so on. A gap in the numbers does not end
  // the search, but items from upTo onwards are not seen, so by default the result is 20 at most.
  int Count(const std::string& prefix, int upTo = 20) {
    int n = 0;
    for (int i = 0; i < upTo; ++i) n += ui_.Visible(prefix + std::to_string(i)) ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so gallery_ goes before the ui_ it was built on. Keep
  // ui_ declared first.
  UiApp ui_;
  std::shared_ptr<platform::RecordingUrlLauncher> launcher_;
  std::unique_ptr<UiGallery> gallery_;
};

// Takes a single grid through all its states in turn without rebuilding it, so the changes from
// one state to the next are tested as well as the states. The order of the steps matters.
TEST_F(SharedViewsUiTest, LoadingGridShowsEachStateAndRefreshReloads) {
  gallery_->SetSection("grid");
  gallery_->SetGridState("loading");
  ASSERT_TRUE(ui_.WaitForItem("appItemPlaceholder")) << ui_.Dump();
  // The numbered tile names exist during loading too, so this counts placeholder slots, not apps.
  EXPECT_EQ(Count("tile_"), 4);
  EXPECT_EQ(ui_.Text("appsHeader"), "Apps");  // the header gets nothing while loading
  Shoot("grid_loading", "galleryGrid", {"Apps"});

  gallery_->SetGridState("failed");
  ASSERT_TRUE(ui_.WaitForItem("errorView"));
  EXPECT_FALSE(ui_.Visible("appsHeader"));
  EXPECT_EQ(ui_.Text("errorViewTitle"), "Sorry, something went wrong :(");
  EXPECT_EQ(ui_.Text("errorViewMessage"), "Please check your internet connection and try again later.");
  Shoot("grid_failed", "galleryGrid", {"Sorry, something went wrong :(", "Refresh"});
  ASSERT_TRUE(ui_.Click("errorViewRefresh_raised"));
  // Checked without waiting: one click must have led to exactly one refresh by the time Click
  // returns.
  EXPECT_EQ(gallery_->refreshes(), 1);
  // Loading again after the failure: placeholders, not the error panel.
  ASSERT_TRUE(ui_.WaitForItem("appItemPlaceholder"));
  EXPECT_FALSE(ui_.Visible("errorView"));

  gallery_->SetGridState("empty");
  ASSERT_TRUE(ui_.WaitForItem("noApps"));
  EXPECT_FALSE(ui_.Visible("appsHeader"));
  EXPECT_FALSE(ui_.Visible("addAppTile"));

  gallery_->SetGridState("loaded");
  // The count appears in the header only once the items are known. It covers the three apps and
  // leaves out the "Add app" tile.
  ASSERT_TRUE(ui_.WaitForText("appsHeader", "Apps (3)")) << ui_.Dump();
  for (const char* tile : {"appTile_The Witcher", "appTile_an editor", "appTile_Zed", "addAppTile"}) {
    EXPECT_TRUE(ui_.Visible(tile)) << tile;
  }
  Shoot("grid_loaded", "galleryGrid", {"Apps (3)", "The Witcher", "Zed", "Add app", "W", "E"});

  // A refresh while items show goes back to placeholders.
  gallery_->SetGridState("refreshing");
  // Waiting for an old tile to go first makes sure the next check looks at the new state.
  ASSERT_TRUE(ui_.WaitForGone("appTile_Zed"));
  EXPECT_TRUE(ui_.Visible("appItemPlaceholder"));
}

// Five placeholder rows give way to three real ones, so a count of 3 also shows that no
// placeholder stays behind the rows.
TEST_F(SharedViewsUiTest, LoadingListShowsPlaceholderRowsThenRows) {
  gallery_->SetSection("list");
  gallery_->SetListState("loading");
  ASSERT_TRUE(ui_.WaitForItem("listItemPlaceholder"));
  EXPECT_EQ(Count("row_"), 5);
  Shoot("list_loading", "galleryList", {"Apps"});
  gallery_->SetListState("loaded");
  ASSERT_TRUE(ui_.WaitForItem("appRow_Zed"));
  EXPECT_EQ(Count("row_"), 3);
  Shoot("list_loaded", "galleryList", {"Apps (3)", "The Witcher", "an editor", "Zed"});
}

TEST_F(SharedViewsUiTest, TagChipsSelectSeveralTagsAndDropStoredTagsNoItemCarries) {
  gallery_->SetSection("filtered");
  // The stored selection holds a tag no item carries any more: it is
  // dropped, so the list is not hidden behind an invisible filter.
  gallery_->SetFilteredItems({{"Alpha", {"rpg"}}, {"Beta", {"fps"}}, {"Gamma", {"rpg", "work"}}, {"Delta", {}}},
                             {"rpg", "fps", "work"}, {"gone"});
  // Delta carries no tag, so it can show only while no tag is selected. Its tile proves that the
  // stored selection "gone" has no effect.
  ASSERT_TRUE(ui_.WaitForItem("appTile_Delta")) << ui_.Dump();
  EXPECT_EQ(Count("tile_"), 4);
  Shoot("filtered", "galleryFiltered", {"All", "rpg", "fps", "work", "Alpha", "Delta"});

  // One click with the tiles and the selected tags expected after it. The steps build on each
  // other: rpg shows Alpha and Gamma, adding fps brings in Beta, and a second click on rpg leaves
  // fps alone, which shows Beta. Tags are joined with "or": no item has both rpg and fps, so "and"
  // would show nothing in the second step.
  struct Step {
    const char* chip;
    std::vector<std::string> shown;
    std::vector<std::string> reported;
  } steps[] = {
      {"tagChip_rpg", {"Alpha", "Gamma"}, {"rpg"}},
      {"tagChip_fps", {"Alpha", "Beta", "Gamma"}, {"rpg", "fps"}},
      {"tagChip_rpg", {"Beta"}, {"fps"}},
      {"tagChip_fps", {"Alpha", "Beta", "Gamma", "Delta"}, {}},
      {"tagChip_All", {"Alpha", "Beta", "Gamma", "Delta"}, {}},  // already selected: still reported
      {"tagChip_work", {"Gamma"}, {"work"}},
      {"tagChip_All", {"Alpha", "Beta", "Gamma", "Delta"}, {}},
  };
  for (const auto& step : steps) {
    // The list of reports keeps growing, so its size is noted before each click. Exactly one new
    // entry is allowed, and the check also makes back() valid on the next line.
    const size_t before = gallery_->reportedTags().size();
    ASSERT_TRUE(ui_.Click(step.chip)) << step.chip;
    ASSERT_EQ(gallery_->reportedTags().size(), before + 1) << step.chip;
    EXPECT_EQ(gallery_->reportedTags().back(), step.reported) << step.chip;
    // The tiles may follow later than the report, hence the wait. The right count together with
    // every expected name leaves no room for an extra tile.
    ASSERT_TRUE(ui_.WaitUntil([&] { return Count("tile_") == static_cast<int>(step.shown.size()); }))
        << step.chip << ": " << ui_.Dump();
    for (const auto& name : step.shown) EXPECT_TRUE(ui_.Visible("appTile_" + name)) << step.chip << " " << name;
  }
  EXPECT_EQ(ui_.Text("appsHeader"), "");  // the default header is the row itself

  // A selection no item matches: the caller's empty view, without the row.
  gallery_->SetFilteredItems({{"Alpha", {"rpg"}}}, {"rpg", "fps"}, {"fps"});
  // No item carries fps, yet it is among the offered tags, so the selection is kept and matches
  // nothing. Stored tags are thus dropped by the list of offered tags, not by what the items
  // carry.
  ASSERT_TRUE(ui_.WaitForItem("noApps"));
  EXPECT_FALSE(ui_.Visible("tagFilterRow"));
}

TEST_F(SharedViewsUiTest, WideChipRowGetsArrowsAndTheListVariantNone) {
  std::vector<std::string> many;
  // Thirty chips are far wider than the 1100 px window, so the row has to scroll.
  for (int i = 0; i < 30; ++i) many.push_back("category-" + std::to_string(i));
  gallery_->SetSection("filtered");
  gallery_->SetFilteredItems({{"Alpha", {"category-1"}}}, many, {});
  ASSERT_TRUE(ui_.WaitForItem("tagScrollRight")) << ui_.Dump();
  // The row starts at its left end, so there is nothing to scroll back to and only the right side
  // is marked.
  EXPECT_FALSE(ui_.Visible("tagScrollLeft"));
  EXPECT_TRUE(ui_.Visible("tagFadeRight"));
  EXPECT_FALSE(ui_.Visible("tagFadeLeft"));
  Shoot("filtered_arrows", "galleryFiltered", {"All", "category-0"});
  ASSERT_TRUE(ui_.Click("tagScrollRight"));
  ASSERT_TRUE(ui_.WaitForItem("tagScrollLeft"));
  EXPECT_TRUE(ui_.Visible("tagFadeLeft"));

  // Chips that fit: no arrows, no fading.
  gallery_->SetFilteredItems({{"Alpha", {"rpg"}}}, {"rpg"}, {});
  // The same view goes from thirty chips to one, so the arrows must react to new content and not
  // only to the first layout.
  ASSERT_TRUE(ui_.WaitForGone("tagScrollRight"));
  EXPECT_FALSE(ui_.Visible("tagScrollLeft"));
  EXPECT_FALSE(ui_.Visible("tagFadeRight"));

  gallery_->SetSection("filteredList");
  gallery_->SetFilteredItems({{"Alpha", {"category-1"}}}, many, {});
  ASSERT_TRUE(ui_.WaitForItem("tagChip_All"));
  // The tags are the same thirty as before, so the missing arrow is due to the list variant and
  // not to chips that fit.
  EXPECT_FALSE(ui_.Visible("tagScrollRight"));
  Shoot("filtered_list", "galleryFilteredList", {"All", "Alpha"});
}

TEST_F(SharedViewsUiTest, SelectionModeHandsOverExactlyTheCheckedItems) {
  gallery_->SetSection("scroll");
  // A reference to the gallery's own model, so the test switches modes the way the page's owner
  // would.
  auto& model = gallery_->scrollModel();
  const QVariantMap ann{{"id", "m-1"}, {"name", "Ann"}}, bob{{"id", "m-2"}, {"name", "Bob"}},
      cid{{"id", "m-3"}, {"name", "Cid"}};
  gallery_->SetScrollItems({ann, bob, cid});
  ASSERT_TRUE(ui_.WaitForItem("memberRow_Cid"));
  EXPECT_FALSE(ui_.Visible("bulkToolbar"));

  model.setSelectionMode(true);
  model.setShowLabels(true);
  ASSERT_TRUE(ui_.WaitForItem("bulkToolbar"));
  // Nothing selected: check box, "Check all" and "Cancel" only.
  EXPECT_EQ(ui_.Text("bulkCheckAllLabel"), "Check all");
  EXPECT_TRUE(ui_.Visible("bulkCancel"));
  EXPECT_FALSE(ui_.Visible("bulkRemove"));
  EXPECT_FALSE(ui_.Visible("bulkEditAll"));

  // Cid is checked before Ann on purpose, against the order of the rows, so the order of the
  // handed over items can be told apart.
  ASSERT_TRUE(ui_.Click("memberCheck_Cid"));
  ASSERT_TRUE(ui_.Click("memberCheck_Ann"));
  ASSERT_TRUE(ui_.WaitForItem("bulkRemove"));
  EXPECT_EQ(ui_.Text("bulkRemove"), "Remove selected");
  EXPECT_EQ(ui_.Text("bulkEditAll"), "Edit all");
  Shoot("scroll_selection", "galleryScroll", {"Members", "Check all", "Edit all", "Remove selected", "Cancel", "Bob"});
  ASSERT_TRUE(ui_.Click("bulkRemove_raised"));
  ASSERT_EQ(gallery_->removed().size(), 1u);
  // The items come in the order they were checked, as full maps and not just ids.
  EXPECT_EQ(gallery_->removed()[0], (QVariantList{cid, ann}));
  // Remove only reports the items; it does not clear the selection. That is why the same two are
  // still there for "Edit all".
  ASSERT_TRUE(ui_.Click("bulkEditAll_raised"));
  ASSERT_EQ(gallery_->edited().size(), 1u);
  EXPECT_EQ(gallery_->edited()[0], (QVariantList{cid, ann}));

  // The list reloads without Cid and with Ann changed: nothing stale is
  // handed over any more.
  QVariantMap ann2 = ann;
  ann2["name"] = "Ann";
  // Ann keeps the id m-1 and differs only by the email, so comparing whole maps tells the old
  // version from the new one.
  ann2["email"] = "ann@example.test";
  gallery_->SetScrollItems({ann2, bob});
  // The button shows only while something is selected, so its going means both entries were
  // dropped: Cid because the row is gone, and Ann because her data changed, although her id did
  // not.
  ASSERT_TRUE(ui_.WaitForGone("bulkRemove"));
  ASSERT_TRUE(ui_.Click("bulkCheckAll"));  // selects everything
  ASSERT_TRUE(ui_.WaitForItem("bulkRemove"));
  ASSERT_TRUE(ui_.Click("bulkRemove_raised"));
  // Selecting everything hands the items over in list order. back() is used because the first
  // click's entry is still in the list.
  EXPECT_EQ(gallery_->removed().back(), (QVariantList{ann2, bob}));

  // Narrow: icon buttons instead of labels.
  model.setShowLabels(false);
  // Both items are still selected here, which the remove and edit buttons need in order to show in
  // either form.
  ASSERT_TRUE(ui_.WaitForItem("bulkRemove_icon"));
  EXPECT_TRUE(ui_.Visible("bulkEditAll_icon"));
  EXPECT_TRUE(ui_.Visible("bulkCancelIcon"));
  ASSERT_TRUE(ui_.Click("bulkCancelIcon"));
  // One click does three things: it tells the caller, clears the selection and ends selection
  // mode, which takes the toolbar away.
  EXPECT_EQ(gallery_->cancels(), 1);
  EXPECT_FALSE(model.anySelected());
  ASSERT_TRUE(ui_.WaitForGone("bulkToolbar"));
}

TEST_F(SharedViewsUiTest, ConfirmationPopupShowsRunningSuccessRefusalAndThrownError) {
  // Gets one completer for each time the popup starts the action, so the test decides when and how
  // each run ends, and the size tells how often it ran.
  std::vector<state::Completer<bool>> runs;
  ASSERT_TRUE(gallery_->OpenConfirmation("Revoke invitation?", [&] {
    runs.emplace_back();
    return runs.back().task();
  }));
  EXPECT_EQ(ui_.Text("confirmTitle"), "Confirm");
  EXPECT_EQ(ui_.Text("confirmContent"), "Revoke invitation?");
  Shoot("confirm", "deleteConfirmationPopup", {"Confirm", "Revoke invitation?", "Cancel", "Yes"}, true);

  ASSERT_TRUE(ui_.Click("confirmYes"));
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Loading..."));
  EXPECT_TRUE(ui_.Visible("confirmProgress"));
  // While the action runs there is no button at all, so the user can neither start it twice nor
  // leave halfway. Nothing has completed runs[0] yet, so this state holds for as long as the
  // checks take.
  for (const char* button : {"confirmYes", "confirmCancel", "confirmDone", "confirmTryAgain"}) {
    EXPECT_FALSE(ui_.Visible(button)) << button;
  }
  runs[0].Complete(false);  // refused: a failure, not a success
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Cannot complete action"));
  EXPECT_EQ(ui_.Text("confirmContent"), widgets::DeleteConfirmationPopup::kRefusedText);
  Shoot("confirm_failed", "deleteConfirmationPopup", {"Cannot complete action", "Try again"}, true);

  // "Try again" leads back to the question, and only another "Yes" starts the second run.
  ASSERT_TRUE(ui_.Click("confirmTryAgain"));
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Confirm"));
  EXPECT_EQ(runs.size(), 1u);  // not run again by itself
  ASSERT_TRUE(ui_.Click("confirmYes"));
  // A failed task shows the error's own message in place of the fixed refusal text.
  runs[1].Fail(std::runtime_error("Exception: Not allowed to revoke"));
  ASSERT_TRUE(ui_.WaitForText("confirmContent", "Not allowed to revoke"));

  ASSERT_TRUE(ui_.Click("confirmTryAgain"));
  ASSERT_TRUE(ui_.Click("confirmYes"));
  runs[2].Complete(true);
  ASSERT_TRUE(ui_.WaitForText("confirmTitle", "Success"));
  EXPECT_EQ(ui_.Text("confirmContent"), "You can close this window");
  Shoot("confirm_success", "deleteConfirmationPopup", {"Success", "You can close this window", "Done"}, true);
  ASSERT_TRUE(ui_.Click("confirmDone"));
  ASSERT_TRUE(ui_.WaitForGone("deleteConfirmationPopup"));
  ASSERT_TRUE(gallery_->confirmResult());
  // There are two layers: the outer one is set once the popup has closed, the inner one holds what
  // it returned.
  EXPECT_EQ(*gallery_->confirmResult(), std::optional<bool>(true));

  // This action would succeed at once if it ran, so a result of false can only come from "Cancel".
  ASSERT_TRUE(gallery_->OpenConfirmation("Remove?", [] { return state::Task<bool>::FromValue(true); }));
  ASSERT_TRUE(ui_.Click("confirmCancel"));
  ASSERT_TRUE(ui_.WaitForGone("deleteConfirmationPopup"));
  EXPECT_EQ(*gallery_->confirmResult(), std::optional<bool>(false));
}

TEST_F(SharedViewsUiTest, TagPickerKeepsTheItemsTagsAndAddsTypedAndChosenOnes) {
  // The first list holds the known tags, the second the item's own. Chips are numbered over what
  // is left after the item's own are taken out, so rpg is 0, fps is 1 and the first typed tag
  // becomes 2.
  ASSERT_TRUE(gallery_->OpenTagPicker({"rpg", "fps", "work"}, {"work"}));
  EXPECT_EQ(ui_.Text("tagSelectTitle"), "Add tag");
  EXPECT_EQ(ui_.Text("tagSelectExisting"), "or add existing tags: ");
  EXPECT_EQ(ui_.Text("tagSelectChip_0"), "rpg");
  EXPECT_EQ(ui_.Text("tagSelectChip_1"), "fps");
  EXPECT_FALSE(ui_.Visible("tagSelectChip_2"));  // "work" is the item's own: not offered

  // The field takes the focus by itself when the popup opens; the typing below relies on that, as
  // nothing clicks the field first.
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Find("tagSelectField")->hasActiveFocus(); }));
  ui_.Type("  new one  ");
  ui_.PressKey(Qt::Key_Return);
  // The blanks around the typed text are trimmed. Return also empties the field but leaves the
  // focus there, so the next text can be typed straight away.
  ASSERT_TRUE(ui_.WaitForText("tagSelectChip_2", "new one"));
  EXPECT_EQ(ui_.Text("tagSelectField"), "");
  ui_.Type(std::string(30, 'x'));  // the field takes 25 characters at most
  EXPECT_EQ(ui_.Text("tagSelectField"), std::string(25, 'x'));
  // A single click does two things: it adds the 25 typed characters as chip 3 and selects fps.
  ASSERT_TRUE(ui_.Click("tagSelectChip_1"));  // the field loses focus: its text is added
  ASSERT_TRUE(ui_.WaitForText("tagSelectChip_3", std::string(25, 'x')));
  Shoot("tag_picker", "tagSelectPopup", {"Add tag", "Add a new tag", "rpg", "fps", "new one", "OK", "Cancel"}, true);
  ASSERT_TRUE(ui_.Click("tagSelectField"));
  ui_.Type("last");
  // "last" is still in the field, without Return; "OK" has to take it along.
  ASSERT_TRUE(ui_.Click("tagSelectOk"));
  ASSERT_TRUE(ui_.WaitForGone("tagSelectPopup"));
  ASSERT_TRUE(gallery_->tagResult() && *gallery_->tagResult());
  // The item's own tag comes first, then the typed tags in order, then the chosen known ones. So
  // fps stands last although it was clicked before "last" was typed, and rpg is missing because it
  // was never chosen.
  EXPECT_EQ(**gallery_->tagResult(),
            (std::vector<std::string>{"work", "new one", std::string(25, 'x'), "last", "fps"}));

  ASSERT_TRUE(gallery_->OpenTagPicker({"rpg"}, {"mine"}));
  ASSERT_TRUE(ui_.Click("tagSelectCancel"));
  ASSERT_TRUE(ui_.WaitForGone("tagSelectPopup"));
  ASSERT_TRUE(gallery_->tagResult());
  EXPECT_FALSE(*gallery_->tagResult());  // nothing: the item keeps its tags
}

// Clicks the rich text's link inside `item` (found by scanning for it).
bool ClickLink(UiApp& ui, QQuickItem* item) {
  // Tries a grid of points 3 px apart, starting 2 px inside the item, and stops at the first link.
  // A line of text is taller than 3 px, so no row is skipped. Returns false if there is no link.
  for (int y = 2; y < item->height(); y += 3) {
    for (int x = 2; x < item->width(); x += 3) {
      QString link;
      // linkAt is called by name through the meta-object, since Qt has no public C++ class for the
      // Text item. It takes the item's own coordinates, while the click below needs those of the
      // window.
      QMetaObject::invokeMethod(item, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
      if (!link.isEmpty()) {
        QTest::mouseClick(ui.window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(QPointF(x, y)).toPoint());
        ui.Pump();
        return true;
      }
    }
  }
  return false;
}

TEST_F(SharedViewsUiTest, IconsSmallViewsAndHelpButton) {
  gallery_->SetSection("icons");
  ASSERT_TRUE(ui_.WaitForItem("iconWitcher"));
  EXPECT_EQ(ui_.Text("iconWitcher"), "W");
  EXPECT_EQ(ui_.Text("iconThe"), "T");
  EXPECT_EQ(ui_.Text("iconBlank"), "A");
  EXPECT_EQ(ui_.Text("iconAdd"), "");  // the empty tile, not a letter
  EXPECT_TRUE(ui_.Visible("appIconEmptyTile"));
  ASSERT_TRUE(ui_.WaitUntil([&] { return ui_.Text("iconBroken") == "B"; }));  // not a web address: letter
  EXPECT_EQ(ui_.Text("workspaceNoName"), "W");
  EXPECT_EQ(ui_.Text("workspaceStudio"), "S");
  EXPECT_EQ(ui_.Text("steps"), "Step: 2/3");
  // Reads the colour of the component's first child, so a new child placed before it changes what
  // is checked here.
  EXPECT_EQ(ui_.Find("hostOffline")->childItems()[0]->property("color").value<QColor>(), QColor(0x8C, 0x8C, 0x8C));
  EXPECT_FALSE(ui_.Enabled("responsiveDisabled"));
  EXPECT_EQ(ui_.Text("responsiveIcon"), "");

  QQuickItem* infoCard = ui_.Find("expandableCardText");
  ASSERT_TRUE(infoCard);
  EXPECT_EQ(infoCard->property("maximumLineCount").toInt(), 2);
  ASSERT_TRUE(ui_.Click("expandableCard"));
  // The same text item grows from 2 to 10 lines; it is not replaced, so the pointer from before
  // the click still serves.
  EXPECT_EQ(infoCard->property("maximumLineCount").toInt(), 10);
  Shoot("icons", "galleryIcons", {"W", "T", "A", "Step: 2/3", "Owner", "Edit", "Change",
                                  "This computer can host sessions for the workspace."});

  // Help: a click opens the card under the button, the next click anywhere
  // closes it; "Learn more" opens the page through the launcher.
  ASSERT_TRUE(ui_.Click("helpPlain_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  EXPECT_EQ(ui_.Text("helpTooltipText"), "Only the message.");
  // The click must not close the card and open it again at once, which would leave it showing.
  ASSERT_TRUE(ui_.Click("helpPlain_area"));  // the same button closes it
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));

  ASSERT_TRUE(ui_.Click("helpLeft_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  QQuickItem* button = ui_.Find("helpLeft");
  QQuickItem* tooltip = ui_.Find("helpTooltipText");
  const QPointF at = button->mapToScene(QPointF(0, 0));
  const QPointF cardAt = tooltip->mapToScene(QPointF(0, 0));
  // The text starts 12 px inside the card and the card 8 px below the button. With a 20 px high
  // button at (100, 50) the text would start at (112, 90), as 50 + 20 + 8 + 12 is 90.
  EXPECT_NEAR(cardAt.x() - 12, at.x(), 1);  // aligned with the button (12 px padding)
  EXPECT_NEAR(cardAt.y() - 12, at.y() + button->height() + 8, 1);
  EXPECT_NE(ui_.Text("helpTooltipText").find("Learn more"), std::string::npos);
  Shoot("help", "helpTooltip", {"Apps are shortcuts to games and programs.", "Learn more"}, true, nullptr);
  ASSERT_TRUE(ClickLink(ui_, tooltip));
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));
  // Comparing the whole list shows that the page was opened once and that none of the earlier
  // clicks opened anything.
  EXPECT_EQ(launcher_->launched(), std::vector<std::string>{"https://velmora.example/docs/apps/adding-apps"});

  ASSERT_TRUE(ui_.Click("helpRight_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  QQuickItem* card = ui_.Find("helpTooltip");
  const double right = card->mapToScene(QPointF(card->width(), 0)).x() + 12;  // card padding
  // The window is 1100 px wide, so the card's right edge belongs at 1092 and its content ends at
  // 1080.
  EXPECT_NEAR(right, ui_.window()->width() - 8, 1);  // shifted left, 8 px inside
  // A tap elsewhere closes it and acts on nothing else.
  QSignalSpy badgeTaps(ui_.Find("badge"), SIGNAL(tapped()));
  ASSERT_TRUE(ui_.Click("badge"));
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));
  // The first tap is used up by closing the card, so the badge sees none; only the second one
  // reaches it.
  EXPECT_EQ(badgeTaps.count(), 0);
  ASSERT_TRUE(ui_.Click("badge"));  // with the card closed the badge takes its tap
  EXPECT_EQ(badgeTaps.count(), 1);

  // No modal barrier: the wheel scrolls the page under the open card, and
  // the card follows its button.
  ui_.Resize(900, 260);
  QQuickItem* page = ui_.Find("galleryIcons");
  ASSERT_TRUE(page);
  ASSERT_TRUE(ui_.Click("helpLeft_area"));
  ASSERT_TRUE(ui_.WaitForItem("helpTooltip"));
  const double top = page->property("contentY").toDouble();
  const QPointF over(20, ui_.window()->height() - 20);
  // Qt counts 120 for one notch of the wheel, so -240 is two notches down. The point lies 20 px
  // from the window's left and bottom edges.
  QWheelEvent wheel(over, ui_.window()->mapToGlobal(over), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // An event built by hand has the timestamp 0 unless one is set.
  wheel.setTimestamp(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()));
  QCoreApplication::sendEvent(ui_.window(), &wheel);
  ASSERT_TRUE(ui_.WaitUntil([&] { return page->property("contentY").toDouble() > top + 1; }));
  EXPECT_TRUE(ui_.Visible("helpTooltip"));
  // The same 12 px and 8 px as above, measured anew on each try because the card may follow the
  // button a little later. The two pointers date from the first opening, so this relies on the
  // card's items being kept between openings.
  ASSERT_TRUE(ui_.WaitUntil([&] {
    const double buttonBottom = button->mapToScene(QPointF(0, button->height())).y();
    return std::abs(tooltip->mapToScene(QPointF(0, 0)).y() - 12 - (buttonBottom + 8)) < 1;
  }));
  ASSERT_TRUE(ui_.Click("helpLeft_area"));  // the button itself closes it
  ASSERT_TRUE(ui_.WaitForGone("helpTooltip"));
}

TEST_F(SharedViewsUiTest, CopyableTextPopupCopiesExactlyTheText) {
  const QString text = QStringLiteral("Join my workspace: https://velmora.example/join?id=inv-7");
  ASSERT_TRUE(gallery_->OpenCopyable(text));
  EXPECT_EQ(ui_.Text("copyTitle"), "Copy Link");
  EXPECT_EQ(ui_.Text("copyText"), text.toStdString());
  ASSERT_TRUE(ui_.Click("copyButton_raised"));
  // The whole message has to arrive, not just the address in it, although the title speaks of a
  // link.
  ASSERT_TRUE(ui_.WaitUntil([&] { return QGuiApplication::clipboard()->text() == text; }));
  // The notice must be up before the screenshots, which look for its text, and must last through
  // both theme changes, each with its 300 ms pause.
  ASSERT_TRUE(ui_.WaitForItem("copySnackBar"));
  Shoot("copy_link", "copyableTextPopup", {"Copy Link", "Copy to clipboard", "Link copied to clipboard"}, true);
}

}  // namespace
}  // namespace velmora::test
