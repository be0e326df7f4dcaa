// The decision rules of the shared views, without a window.
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>
#include <vector>

#include "common_code/src/widgets/delete_confirmation_popup.h"
#include "common_code/src/widgets/list_content.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/selection.h"
#include "common_code/src/widgets/small_views.h"
#include "common_code/src/widgets/tag_filter.h"
#include "common_code/src/widgets/tag_select_popup.h"

namespace velmora::widgets {
namespace {

using Ints = std::vector<int>;
using IntState = state::AsyncValue<Ints>;
using Kind = TileRef::Kind;

// Packs the message as a stored exception, the form in which the failed states below take their
// error.
std::exception_ptr Error(const char* message) { return std::make_exception_ptr(std::runtime_error(message)); }

// Reduces the content to its tile kinds in order, so a whole layout compares with one expected
// vector.
std::vector<Kind> Kinds(const ListContent<int>& c) {
  std::vector<Kind> out;
  for (const auto& t : c.tiles) out.push_back(t.kind);
  return out;
}

// Loading wins over whatever came before it: a refresh of the two loaded items shows three
// placeholders, not two rows, and a refresh after a failure shows no error.
TEST(ListContentTest, EveryLoadingStateShowsPlaceholdersAndFailureOnlyWhenNotLoading) {
  const IntState loaded = IntState::data({1, 2});
  // toLoading() below starts from this state or the loaded one; its flag tells a reload (true)
  // from a refresh (false).
  const IntState failed = IntState::error(Error("boom"));
  struct Case {
    const char* name;
    IntState state;
    ListPhase phase;
  } cases[] = {
      {"first load", IntState::loading(), ListPhase::kLoading},
      {"refresh with data", loaded.toLoading(false), ListPhase::kLoading},
      {"reload with data", loaded.toLoading(true), ListPhase::kLoading},
      {"refresh after failure", failed.toLoading(false), ListPhase::kLoading},
      {"failed", failed, ListPhase::kFailed},
      {"loaded empty", IntState::data({}), ListPhase::kEmpty},
      {"loaded", loaded, ListPhase::kLoaded},
  };
  for (const auto& c : cases) {
    const auto content = ChooseListContent<int>(c.state, nullptr, nullptr, {.placeholderCount = 3});
    EXPECT_EQ(content.phase, c.phase) << c.name;
    if (c.phase == ListPhase::kLoading) {
      EXPECT_EQ(Kinds(content), std::vector<Kind>(3, Kind::kPlaceholder)) << c.name;
      EXPECT_FALSE(content.header) << c.name;
    }
    if (c.phase == ListPhase::kFailed || c.phase == ListPhase::kEmpty) {
      EXPECT_TRUE(content.tiles.empty()) << c.name;
      EXPECT_FALSE(content.header) << c.name;
    }
  }
}

TEST(ListContentTest, FilterHeaderExtraAndTrailingTile) {
  const IntState items = IntState::data({1, 2, 3, 4});
  const IntState extra = IntState::data({9});
  const auto even = std::function<bool(const int&)>([](const int& i) { return i % 2 == 0; });

  // The filter applies to the items alone: 1 and 3 drop out, while the extra item 9 keeps its tile
  // although it is odd. The order is items, extras, trailing tile.
  auto grid = ChooseListContent<int>(items, &extra, even, {.placeholderCount = 2, .showTrailingTile = true});
  EXPECT_EQ(grid.phase, ListPhase::kLoaded);
  EXPECT_EQ(grid.items, (Ints{2, 4}));
  EXPECT_EQ(*grid.header, (Ints{1, 2, 3, 4}));  // the header counts all items
  EXPECT_EQ(Kinds(grid), (std::vector<Kind>{Kind::kItem, Kind::kItem, Kind::kExtra, Kind::kTrailing}));

  // A filter that empties the list shows the empty view, extra items or not.
  const auto none = std::function<bool(const int&)>([](const int&) { return false; });
  EXPECT_EQ(ChooseListContent<int>(items, &extra, none, {.showTrailingTile = true}).phase, ListPhase::kEmpty);
  EXPECT_EQ(ChooseListContent<int>(IntState::data({}), &extra, nullptr, {}).phase, ListPhase::kEmpty);

  // A loading grid shows placeholders only; a loading list adds the
  // trailing row's placeholder.
  EXPECT_EQ(ChooseListContent<int>(IntState::loading(), &extra, nullptr,
                                   {.placeholderCount = 5, .showTrailingTile = true, .grid = true})
                .tiles.size(),
            5u);
  EXPECT_EQ(ChooseListContent<int>(IntState::loading(), nullptr, nullptr,
                                   {.placeholderCount = 5, .showTrailingTile = true, .grid = false})
                .tiles.size(),
            6u);
  // Lists have no extra items; the trailing row comes after the rows.
  auto list = ChooseListContent<int>(items, &extra, nullptr, {.showTrailingTile = true, .grid = false});
  EXPECT_EQ(Kinds(list), (std::vector<Kind>{Kind::kItem, Kind::kItem, Kind::kItem, Kind::kItem, Kind::kTrailing}));
}

// Extra items come from a load of their own. A refresh goes on showing the old ones, a reload
// hides them, and a failure leaves nothing to show, even while it is being refreshed.
TEST(ListContentTest, ExtraItemsShowOnlyWithDataOrWhileRefreshingWithData) {
  const IntState data = IntState::data({7, 8});
  struct Case {
    const char* name;
    IntState state;
    Ints shown;
  } cases[] = {
      {"loaded", data, {7, 8}},
      {"refreshing with data", data.toLoading(false), {7, 8}},
      {"reloading", data.toLoading(true), {}},
      {"first load", IntState::loading(), {}},
      {"failed", IntState::error(Error("x")), {}},
      {"refreshing after failure", IntState::error(Error("x")).toLoading(false), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownExtraItems(c.state), c.shown) << c.name;
}

TEST(ListContentTest, GridFitsColumnsToTheLargestTileWidth) {
  EXPECT_EQ(FitGridColumns(1000, 200, 8).columns, 5);
  EXPECT_EQ(FitGridColumns(1000, 250, 8).columns, 4);
  // A view narrower than one tile still gets a column, so the tile width is not divided by zero.
  EXPECT_EQ(FitGridColumns(100, 200, 8).columns, 1);
  // Four columns leave three gaps of 8, so each tile is 976 / 4 = 244 wide, within the limit of
  // 250. Three columns would make them 328.
  EXPECT_DOUBLE_EQ(FitGridColumns(1000, 250, 8).tileWidth, (1000 - 3 * 8) / 4.0);
}

TEST(LoadingListModelTest, ExposesPhaseTilesAndHeader) {
  // A new model counts as loading before any setItems(), so it opens with its two placeholders and
  // no header.
  LoadingListModel model({.placeholderCount = 2});
  EXPECT_EQ(model.phase(), "loading");
  EXPECT_EQ(model.tiles().size(), 2);
  EXPECT_FALSE(model.headerItems().isValid());
  model.setItems(ItemState::data({QVariant("a"), QVariant("b")}));
  // Set after the items, so the model has to work out its tiles again from the items it holds.
  model.setFilter([](const QVariant& v) { return v.toString() == "b"; });
  EXPECT_EQ(model.phase(), "loaded");
  ASSERT_EQ(model.tiles().size(), 1);
  EXPECT_EQ(model.tiles()[0].toMap()["item"].toString(), "b");
  // The header still gets both items although the filter leaves one tile.
  EXPECT_EQ(model.headerItems().toList().size(), 2);
  model.setItems(ItemState::error(Error("Exception: no network")));
  EXPECT_EQ(model.phase(), "failed");
  // The list shows the error text whole, unlike the confirmation popup, which drops the
  // "Exception: " prefix.
  EXPECT_EQ(model.errorText(), "Exception: no network");
}

TEST(TagFilterTest, SelectionTable) {
  TagFilterState filter;
  // Chip 0 is "All", so rpg, fps and work are chips 1, 2 and 3 in the taps below.
  filter.setAvailableTags(state::AsyncValue<Tags>::data({"rpg", "fps", "work"}));
  // Reads the selection as the user sees it, from the marked chips in chip order, and so includes
  // "All".
  auto selected = [&] {
    std::vector<std::string> out;
    for (const auto& chip : filter.chips()) {
      if (chip.selected) out.push_back(chip.text);
    }
    return out;
  };
  EXPECT_EQ(selected(), (Tags{"All"}));
  EXPECT_TRUE(filter.passes(std::nullopt));  // nothing selected: all shown

  // tap() answers the selection after the tap, or none when the index matches no chip.
  EXPECT_EQ(*filter.tap(1), (Tags{"rpg"}));
  EXPECT_EQ(*filter.tap(3), (Tags{"rpg", "work"}));
  EXPECT_EQ(selected(), (Tags{"rpg", "work"}));
  // One shared tag is enough: with rpg and work selected, an item with either of them passes.
  EXPECT_TRUE(filter.passes(Tags{"work", "x"}));
  EXPECT_TRUE(filter.passes(Tags{"rpg"}));
  EXPECT_FALSE(filter.passes(Tags{"fps"}));
  EXPECT_FALSE(filter.passes(Tags{"RPG"}));  // case-sensitive
  EXPECT_FALSE(filter.passes(std::nullopt));  // no tags: hidden while filtering

  EXPECT_EQ(*filter.tap(1), (Tags{"work"}));
  EXPECT_EQ(*filter.tap(3), Tags{});  // last one off: everything again
  EXPECT_EQ(selected(), (Tags{"All"}));
  EXPECT_EQ(*filter.tap(0), Tags{});  // "All" while selected still reports empty
  // Selects fps first, so that the next tap on "All" has something to clear.
  filter.tap(2);
  EXPECT_EQ(*filter.tap(0), Tags{});
  EXPECT_FALSE(filter.tap(9));  // no such chip
}

TEST(TagFilterTest, CallerSelectionIsTakenWhenItChangesAndKeptToOfferedTags) {
  TagFilterState filter;
  // The caller's selection may arrive before the offered tags, and it is held to them once they
  // are known.
  filter.setActiveTags({"rpg", "gone"});
  // While the offered tags load, the chips are an empty box.
  EXPECT_FALSE(filter.showChips());
  filter.setAvailableTags(state::AsyncValue<Tags>::data({"rpg", "fps"}));
  // A stored tag no item carries any more is dropped, so it cannot hide
  // everything behind a chip that is not shown.
  EXPECT_EQ(filter.active(), (Tags{"rpg"}));
  filter.tap(2);
  EXPECT_EQ(filter.active(), (Tags{"rpg", "fps"}));
  // The comparison is with the caller's previous value, not with the current selection. A view
  // that passes the same tags again on an update therefore does not undo the user's tap on fps.
  filter.setActiveTags({"rpg", "gone"});  // same as passed before: kept
  EXPECT_EQ(filter.active(), (Tags{"rpg", "fps"}));
  filter.setActiveTags({"fps"});
  EXPECT_EQ(filter.active(), (Tags{"fps"}));

  // The opposite order: the tags are offered before the caller passes one that is not among them.
  // Nothing stays selected, so every item passes instead of none.
  TagFilterState stale;
  stale.setAvailableTags(state::AsyncValue<Tags>::data({"a"}));
  stale.setActiveTags({"old"});
  EXPECT_TRUE(stale.active().empty());
  EXPECT_TRUE(stale.passes(Tags{"a"}));

  // Chips show with data, also while refreshing with it; not while
  // reloading or after a failure.
  const auto data = state::AsyncValue<Tags>::data({"a"});
  struct Case {
    state::AsyncValue<Tags> tags;
    bool shown;
  } cases[] = {{data, true},
               {data.toLoading(false), true},
               {data.toLoading(true), false},
               {state::AsyncValue<Tags>::error(Error("x")), false}};
  for (const auto& c : cases) {
    TagFilterState f;
    f.setAvailableTags(c.tags);
    EXPECT_EQ(f.showChips(), c.shown);
  }
}

TEST(TagFilterTest, ArrowsFollowTheScrollOffset) {
  // Each row gives the farthest scroll offset, the present offset and the arrows expected there.
  // An offset of 299.5 out of 300 already counts as the end, so a rounding difference does not
  // leave the right arrow on.
  struct Case {
    double m, p;
    ScrollArrows arrows;
  } cases[] = {{0, 0, {false, false}},    {300, 0, {false, true}},   {300, 120, {true, true}},
               {300, 299.5, {true, false}}, {300, 300, {true, false}}};
  for (const auto& c : cases) EXPECT_EQ(ChipRowArrows(c.m, c.p), c.arrows) << c.m << " " << c.p;
  // A step is 120, held within the row: 300 goes back to 180 and 100 to 0 rather than -20, while
  // 100 goes on to 220 and 450 to 500 rather than 570.
  EXPECT_EQ(ScrollLeftTarget(100), 0);
  EXPECT_EQ(ScrollLeftTarget(300), 180);
  EXPECT_EQ(ScrollRightTarget(100, 500), 220);
  EXPECT_EQ(ScrollRightTarget(450, 500), 500);
}

TEST(TagFilterTest, ModelFiltersTheAttachedListAndReportsTaps) {
  LoadingListModel list({.placeholderCount = 1});
  // Tells the filter which tags an item carries. An item without any answers none, which passes
  // while no chip is selected and is hidden as soon as one is.
  TagFilterModel filter([](const QVariant& item) -> std::optional<Tags> {
    const auto tags = item.toMap().value("tags").toStringList();
    if (tags.isEmpty()) return std::nullopt;
    Tags out;
    for (const auto& t : tags) out.push_back(t.toStdString());
    return out;
  });
  // Attached while the list is still empty, so the filter has to hold for items that arrive later.
  filter.attach(&list);
  // Works together with the chips: an item must pass both this test and the tag selection.
  filter.setItemFilter([](const QVariant& item) { return item.toMap().value("attached").toBool(); });
  std::vector<Tags> reported;
  filter.setOnTagsChanged([&](const Tags& t) { reported.push_back(t); });
  filter.setAvailableTags(state::AsyncValue<Tags>::data({"rpg", "fps"}));
  auto item = [](const char* name, QStringList tags, bool attached) {
    return QVariant(QVariantMap{{"name", name}, {"tags", tags}, {"attached", attached}});
  };
  list.setItems(ItemState::data({item("A", {"rpg"}, true), item("B", {"fps"}, true),
                                 item("C", {"rpg"}, false), item("D", {}, true)}));
  EXPECT_EQ(list.tiles().size(), 3);  // C fails the item filter
  // Chip 2 is fps, which B alone carries. D was visible until now and disappears because it has no
  // tags.
  filter.tapChip(2);
  ASSERT_EQ(list.tiles().size(), 1);
  EXPECT_EQ(list.tiles()[0].toMap()["item"].toMap()["name"].toString(), "B");
  // A single entry shows that setting the offered tags and the item filter reports nothing; the
  // tap does.
  EXPECT_EQ(reported, (std::vector<Tags>{{"fps"}}));
  // All four items reach the header, including C, which the item filter hides.
  EXPECT_EQ(list.headerItems().toList().size(), 4);
}

TEST(SelectionTest, ToolbarActionsHandOverExactlyTheCheckedItems) {
  LoadingScrollModel model;
  QVariantList edited, removed;
  int cancels = 0;
  model.setSelectionMode(true);
  model.setRemoveLabel("Remove selected");
  model.setShowEditAll(true);
  model.setOnEditSelected([&](const QVariantList& s) { edited = s; });
  model.setOnRemoveSelected([&](const QVariantList& s) { removed = s; });
  model.setOnCancel([&] { ++cancels; });

  // The model's fixed number of placeholders, shown because no items have been set yet.
  EXPECT_EQ(model.tiles().size(), 5);
  EXPECT_FALSE(model.editAllEnabled());  // loading
  model.checkAll();                       // no effect while loading
  EXPECT_FALSE(model.anySelected());

  model.setItems(ItemState::data({"a", "b", "c"}));
  EXPECT_TRUE(model.editAllEnabled());
  // Row 2 is checked before row 0, so the order of selection differs from the order of the list
  // and the checks below can tell them apart.
  model.setSelected(2, true);
  model.setSelected(0, true);
  EXPECT_TRUE(model.tiles()[0].toMap()["selected"].toBool());
  EXPECT_FALSE(model.tiles()[1].toMap()["selected"].toBool());
  // Handing the items over does not clear the selection, so editAll() afterwards receives the same
  // two.
  model.removeSelected();
  EXPECT_EQ(removed, (QVariantList{"c", "a"}));  // in selection order
  model.editAll();
  EXPECT_EQ(edited, (QVariantList{"c", "a"}));
  EXPECT_FALSE(model.allSelected());

  model.checkAll();  // selects the rest
  EXPECT_TRUE(model.allSelected());
  EXPECT_EQ(model.selected(), (QVariantList{"c", "a", "b"}));
  model.checkAll();  // all selected: clears
  EXPECT_FALSE(model.anySelected());

  model.setSelected(1, true);
  model.setSelectionMode(false);  // leaving selection mode keeps it
  EXPECT_TRUE(model.tiles()[1].toMap()["selected"].toBool());
  model.setSelectionMode(true);
  // Clears the selection itself as well as calling the handler.
  model.cancel();
  EXPECT_FALSE(model.anySelected());
  EXPECT_EQ(cancels, 1);

  // No edit handler: "Edit all" is disabled and does nothing.
  LoadingScrollModel plain;
  plain.setItems(ItemState::data({"x"}));
  EXPECT_FALSE(plain.editAllEnabled());
}

TEST(SelectionTest, AReloadPrunesTheSelectionToTheItemsStillPresent) {
  LoadingScrollModel model;
  QVariantList removed;
  model.setOnRemoveSelected([&](const QVariantList& s) { removed = s; });
  // Rows are compared as whole maps, not by id, so a changed name alone makes a row a different
  // item to the selection.
  const QVariantMap ann{{"id", "m-1"}, {"name", "Ann"}};
  const QVariantMap bob{{"id", "m-2"}, {"name", "Bob"}};
  const QVariantMap cid{{"id", "m-3"}, {"name", "Cid"}};
  model.setItems(ItemState::data({ann, bob, cid}));
  for (int i = 0; i < 3; ++i) model.setSelected(i, true);

  // Reloading keeps the selection while loading ...
  model.setItems(model.items().toLoading(false));
  EXPECT_TRUE(model.anySelected());
  // ... then Bob is gone and Cid's fields changed: only Ann stays selected.
  QVariantMap cid2 = cid;
  cid2["name"] = "Cid R.";
  model.setItems(ItemState::data({ann, cid2}));
  EXPECT_TRUE(model.tiles()[0].toMap()["selected"].toBool());
  EXPECT_FALSE(model.tiles()[1].toMap()["selected"].toBool());
  model.removeSelected();
  EXPECT_EQ(removed, (QVariantList{ann}));
}

TEST(TagSelectTest, OnlyAddsAndKeepsTheItemsTags) {
  // The first list is what can be offered, the second what the item already carries. work is in
  // both and so is left out of the chips, and mine is kept although it is not on offer.
  TagSelectState s({"rpg", "fps", "work", "retro"}, {"work", "mine"});
  EXPECT_EQ(s.displayedTags(), (Tags{"rpg", "fps", "retro"}));  // own tags not offered
  EXPECT_EQ(TagSelectState({"a"}, {"b"}).ok(""), (Tags{"b"}));   // no change: unchanged

  // Tells whether the tag was taken. Spaces at the ends are cut off, a blank tag is refused, and
  // 25 characters is the last length allowed.
  EXPECT_TRUE(s.addNewTagToList("  new tag  "));
  EXPECT_FALSE(s.addNewTagToList("   "));
  EXPECT_FALSE(s.addNewTagToList(std::string(26, 'x')));
  EXPECT_TRUE(s.addNewTagToList(std::string(25, 'y')));
  EXPECT_EQ(TagSelectState::validate(std::string(26, 'x')), "Tag must be at most 25 characters");
  EXPECT_EQ(TagSelectState::validate(std::string(25, 'x')), "");
  // Indexes count the displayed chips: retro is chip 2 here although it stands at 3 in the full
  // list, because work is not shown.
  s.toggleChip(2);  // retro
  s.toggleChip(0);  // rpg
  s.toggleChip(2);  // retro off
  s.toggleChip(2);  // retro on again: after rpg now
  // Text still in the input counts as one more new tag, trimmed. The result lists the item's own
  // tags, then the added ones, then the chosen chips in the order they were last switched on.
  const Tags result = s.ok(" last ");
  EXPECT_EQ(result, (Tags{"work", "mine", "new tag", std::string(25, 'y'), "last", "rpg", "retro"}));
}

TEST(ConfirmationTest, FailureTextDropsTheFirstExceptionPrefixOnly) {
  // The prefix is removed wherever it first occurs, not just at the start: the third text loses
  // the one after "Failed: " and keeps the second.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Exception: Not allowed", "Not allowed"},
               {"Plain message", "Plain message"},
               {"Failed: Exception: a Exception: b", "Failed: a Exception: b"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FailureText(c.in), c.out) << c.in;
}

TEST(ConfirmationTest, StatesForSuccessRefusalAndThrownError) {
  // One completer for each call of the operation, so the test decides when and how that run ends,
  // and the size tells how often the popup really called it.
  std::vector<state::Completer<bool>> runs;
  DeleteConfirmationPopup popup("Revoke invitation?", [&] {
    runs.emplace_back();
    return runs.back().task();
  });
  EXPECT_EQ(popup.phase(), "confirm");
  EXPECT_EQ(popup.title(), "Confirm");
  EXPECT_EQ(popup.content(), "Revoke invitation?");

  popup.yes();
  EXPECT_EQ(popup.phase(), "running");
  EXPECT_EQ(popup.title(), "Loading...");
  popup.yes();  // no button while running: ignored
  EXPECT_EQ(runs.size(), 1u);
  // The popup reacts within the call to Complete(), so its phase can be checked without running an
  // event loop.
  runs[0].Complete(false);  // the backend refused
  EXPECT_EQ(popup.phase(), "failed");
  EXPECT_EQ(popup.title(), "Cannot complete action");
  EXPECT_EQ(popup.content(), DeleteConfirmationPopup::kRefusedText);

  popup.tryAgain();  // back to the question; nothing runs by itself
  EXPECT_EQ(popup.phase(), "confirm");
  EXPECT_EQ(runs.size(), 1u);
  popup.yes();
  // A thrown error shows its own text without the prefix, whereas an answer of false shows the
  // fixed kRefusedText.
  runs[1].Fail(std::runtime_error("Exception: Not allowed"));
  EXPECT_EQ(popup.phase(), "failed");
  EXPECT_EQ(popup.content(), "Not allowed");

  popup.tryAgain();
  popup.yes();
  runs[2].Complete(true);
  EXPECT_EQ(popup.phase(), "succeeded");
  EXPECT_EQ(popup.title(), "Success");
  EXPECT_EQ(popup.content(), "You can close this window");
  // Three runs for four calls of yes(): the one made while the first run was in progress does not
  // count.
  EXPECT_EQ(popup.runs(), 3);
}

TEST(ConfirmationTest, CustomTitlesAndAnOperationThatThrowsAtOnce) {
  // The operation throws in the call itself and gives no task, so yes() has to catch the error and
  // show it like a failed run.
  DeleteConfirmationPopup popup(
      "Remove?", [] () -> state::Task<bool> { throw std::runtime_error("Exception: offline"); },
      QString("Removing..."), QString("Removed"));
  popup.yes();
  EXPECT_EQ(popup.phase(), "failed");
  EXPECT_EQ(popup.content(), "offline");

  state::Completer<void> done;
  // fromVoid() adapts an operation that answers nothing, so that its plain completion counts as
  // success.
  DeleteConfirmationPopup titled("Remove?", DeleteConfirmationPopup::fromVoid([&] { return done.task(); }),
                                 QString("Removing..."), QString("Removed"));
  titled.yes();
  EXPECT_EQ(titled.title(), "Removing...");
  done.Complete();
  EXPECT_EQ(titled.title(), "Removed");
}

TEST(SmallViewsTest, InitialLetters) {
  // Small words are passed over in any letter case, so "ON THE road" gives R. When no other word
  // is left, GetInitialLetter gives the first character as written ("the" gives t), while
  // AppIconLetter still gives a capital. They also differ for a name of spaces, a space against A,
  // but agree on ? for an empty one.
  struct Case {
    const char* name;
    const char* initial;
    const char* appLetter;
  } cases[] = {
      {"The Witcher", "W", "W"},  {"the", "t", "T"},         {"  a   big  game", "B", "B"},
      {"ON THE road", "R", "R"},  {"Theatre", "T", "T"},     {"", "?", "?"},
      {"   ", " ", "A"},          {"an at by", "a", "A"},    {"émile zola", "É", "É"},
      // Whole characters: an emoji outside the basic plane, a flag, a
      // letter with a combining accent.
      {"\U0001F680 Rockets", "\U0001F680", "\U0001F680"},
      {"\U0001F1EB\U0001F1F7 team", "\U0001F1EB\U0001F1F7", "\U0001F1EB\U0001F1F7"},
      {"e\u0301cole", "E\u0301", "E\u0301"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetInitialLetter(QString::fromUtf8(c.name)), QString::fromUtf8(c.initial)) << c.name;
    EXPECT_EQ(AppIconLetter(QString::fromUtf8(c.name)), QString::fromUtf8(c.appLetter)) << c.name;
  }
  // The workspace icon falls back to W for an empty name, where the two functions above give a
  // question mark.
  EXPECT_EQ(WorkspaceIconLetter(""), "W");
  EXPECT_EQ(WorkspaceIconLetter("the studio"), "T");
  EXPECT_EQ(WorkspaceIconLetter(QString::fromUtf8("\U0001F3A8 Studio")), QString::fromUtf8("\U0001F3A8"));
}

TEST(SmallViewsTest, DotColourStepsAndTooltipShift) {
  // Offline is the same grey whatever the second argument says; that argument changes the colour
  // of an online host.
  EXPECT_EQ(HostOnlineColor(false, true), QColor::fromRgba(0xFF404040));
  EXPECT_EQ(HostOnlineColor(false, false), QColor::fromRgba(0xFF404040));
  EXPECT_NE(HostOnlineColor(true, true), HostOnlineColor(true, false));
  EXPECT_EQ(StepsText(2, 3), "Step: 2/3");
  EXPECT_EQ(TooltipShift(100, 1280), 0);
  // 1200 + 248 = 1448 is 168 too far, so the shift is -168. The 248 includes the margin of 8,
  // which puts the tooltip's own right edge at 1272.
  EXPECT_EQ(TooltipShift(1200, 1280), 1280 - (1200 + 248));  // right edge 8 px inside
  ExpandableState card;
  // The card starts collapsed to two lines, and a toggle opens it to at most ten.
  EXPECT_EQ(card.maxLines(), 2);
  card.toggle();
  EXPECT_EQ(card.maxLines(), 10);
}

}  // namespace
}  // namespace velmora::widgets
