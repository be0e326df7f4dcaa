// The apps screens' rules as tables: the pickers' name search, the app
// dialog's field checks, the Apps tab's suggestions and which apps it
// shows, the empty state's layout and the library's columns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common_code/src/screens/apps/app_file_picker.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "tests/support/common/test_common.h"

namespace velmora::screens {
namespace {

api::App App(const std::string& name, std::optional<std::int64_t> hostCount = std::nullopt,
             std::string cmd = "") {
  api::App app;
  app.name = name;
  app.cmd = cmd.empty() ? "/usr/bin/" + name : cmd;
  app.hostCount = hostCount;
  return app;
}

std::vector<std::string> Names(const std::vector<api::App>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.name);
  return out;
}

TEST(FilterAppsTest, PrefixMatchesFirstThenOthersEachInListOrder) {
  const std::vector<api::App> apps = {App("Notes"), App("Terminal"), App("Settings"), App("tea"),
                                      App("Zed"), App(" leading")};
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"Notes", "Terminal", "Settings", "tea", "Zed", " leading"}},
      {"   ", {"Notes", "Terminal", "Settings", "tea", "Zed", " leading"}},
      {"te", {"Terminal", "tea", "Notes"}},
      {"TE", {"Terminal", "tea", "Notes"}},
      {" l", {" leading"}},  // only the emptiness test trims
      {"xyz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(filterApps(apps, QString::fromUtf8(c.query))), c.expected) << "query '" << c.query << "'";
  }
}

TEST(AppFieldChecksTest, CommandAndAddressTables) {
  const QString bad_cmd = QStringLiteral("Provide a valid .exe or .app path, or URI scheme");
  struct Case {
    const char* text;
    bool cmd_ok;
    bool icon_ok;
  } cases[] = {
      {"steam://rungameid/1", true, false},
      {"Foo.app", true, false},
      {"C:\\Games\\x.exe", true, false},
      {"x.exe", true, false},
      {"/usr/share/applications/org.gnome.gedit.desktop", true, false},
      {"firefox.desktop", true, false},
      {"/usr/bin/gedit", true, false},
      {"notes", false, false},
      {"http://", true, false},  // a scheme is enough for a command; an icon needs a host
      {"mailto:a", true, false},
      {"https://cdn.example.com/i.png", true, true},
      {"HTTP://example.com/i.png", true, true},
      {"ftp://example.com/i.png", true, false},
      {"file:///tmp/i.png", true, false},
      {"", true, true},
      {"   ", true, true},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(ValidateAppCmd(text), c.cmd_ok ? QString() : bad_cmd) << c.text;
    EXPECT_EQ(ValidateAppIconUrl(text), c.icon_ok ? QString() : QStringLiteral("Invalid URL")) << c.text;
  }
  EXPECT_EQ(ValidateAppName(QStringLiteral("  ")), QStringLiteral("Name cannot be empty"));
  EXPECT_EQ(ValidateAppName(QStringLiteral(" a ")), QString());
  // The preview fetches only what passes, trimmed.
  EXPECT_EQ(PreviewAppIconUrl(QStringLiteral(" https://a.example/i.png ")), QStringLiteral("https://a.example/i.png"));
  EXPECT_EQ(PreviewAppIconUrl(QStringLiteral("file:///etc/passwd")), QString());
}

TEST(AppsTabTest, SuggestionsLeaveOutWorkspaceNamesAndStopAtFive) {
  const std::vector<api::App> workspace = {App("Notes", 1, "/other/notes")};
  struct Case {
    std::vector<api::App> installed;
    std::vector<std::string> expected;
  } cases[] = {
      {{App("Notes"), App("Zed")}, {"Zed"}},                         // same name, other command
      {{App("notes"), App("Zed")}, {"notes", "Zed"}},                // case-sensitive
      {{App("Dup", {}, "/a"), App("Dup", {}, "/b")}, {"Dup", "Dup"}},  // same name twice
      {{App("a"), App("b"), App("Notes"), App("c"), App("d"), App("e"), App("f")}, {"a", "b", "c", "d", "e"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(SuggestedApps(c.installed, workspace)), c.expected);
}

TEST(AppsTabTest, OnlyAppsOnAComputerAreShown) {
  EXPECT_FALSE(ShownInAppsTab(App("a")));
  EXPECT_FALSE(ShownInAppsTab(App("a", 0)));
  EXPECT_TRUE(ShownInAppsTab(App("a", 1)));
}

TEST(AppsTabTest, EmptyStateGridTable) {
  struct Case {
    int count;
    double width;
    EmptyStateGrid expected;
  } cases[] = {
      {5, 500, {3, 2}},   // one row: two apps and the add tile
      {7, 500, {3, 2}},
      {5, 300, {2, 3}},   // two rows of two
      {5, 287, {1, 3}},
      {5, 1000, {6, 5}},
      {1, 287, {1, 0}},   // only the add tile
      {1, 300, {2, 1}},
      {2, 300, {2, 2}},
      {2, 500, {3, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EmptyStateGridFor(c.count, c.width), c.expected) << c.count << " apps at " << c.width;
  }
}

TEST(AppsTabTest, LibraryColumnsAndEncodedIds) {
  EXPECT_EQ(LibraryColumns(160), 1);
  EXPECT_EQ(LibraryColumns(161), 2);
  EXPECT_EQ(LibraryColumns(16), 1);
  EXPECT_EQ(LibraryColumns(0), 1);
  EXPECT_EQ(EncodedId("a b/c"), QStringLiteral("a%20b%2Fc"));
}

TEST(AppFilePickerTest, OnlyDesktopEntriesAndExecutablesCount) {
  test::TempDir dir{"velmora-picker"};
  const std::string entry = dir.File("tool.desktop");
  const std::string program = dir.File("tool");
  const std::string text = dir.File("notes.txt");
  test::WriteFile(entry, "[Desktop Entry]\n");
  test::WriteFile(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  test::WriteFile(text, "text");
  struct Case {
    std::string path;
    bool launchable;
  } cases[] = {{entry, true}, {program, true}, {text, false}, {dir.File("missing.desktop"), false}, {dir.path(), false}};
  for (const auto& c : cases) EXPECT_EQ(IsLaunchableFile(QString::fromStdString(c.path)), c.launchable) << c.path;
}

}  // namespace
}  // namespace velmora::screens
