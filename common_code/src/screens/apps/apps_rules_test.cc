// The apps screens' rules as tables: the pickers' name search, the app
// dialog's field checks, the Apps tab's suggestions and which apps it
// shows, the empty state's layout and the library's columns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>

#include "common_code/src/screens/apps/app_file_picker.h"
#include "common_code/src/screens/apps/app_rules.h"
#include "platform/desktopentry/exec_words.h"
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

// PATH as the test sets it for its scope; the old value is put back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(qgetenv("PATH")) { qputenv("PATH", value.c_str()); }
  ~ScopedPath() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

// An environment variable as the test sets it for its scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value.c_str());
  }
  ~ScopedEnv() { had_ ? (void)qputenv(name_, old_) : (void)qunsetenv(name_); }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// The form refuses only what no computer can start; what this computer
// lacks (a program, a desktop entry, a scheme's handler) is said under the
// field and still saved, since the computer that runs the app may have it.
TEST(AppFieldChecksTest, CommandIsWhatTheHostCanStart) {
  // Programs on a PATH of the test's own: one executable, one plain file,
  // one executable only in a relative PATH entry.
  test::TempDir bin("velmora-cmd-bin");
  test::TempDir elsewhere("velmora-cmd-other");
  for (const auto& [path, mode] : {std::pair{bin.File("night-racer"), 0755}, std::pair{bin.File("notes"), 0644},
                                   std::pair{bin.File("my game"), 0755}, std::pair{elsewhere.File("tool"), 0755}}) {
    test::WriteFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
  }
  ::mkdir(bin.File("folder").c_str(), 0755);
  // The relative entry leads to `elsewhere` from the test's working folder.
  const std::string relative = QDir::current().relativeFilePath(QString::fromStdString(elsewhere.path())).toStdString();
  ASSERT_FALSE(relative.empty() || relative[0] == '/');
  ScopedPath path(relative + "::" + bin.path());
  // Installed desktop entries and scheme handlers of the test's own: one
  // entry that opens "steam:" addresses.
  test::TempDir data("velmora-cmd-data");
  ::mkdir(data.File("applications").c_str(), 0755);
  test::WriteFile(data.File("applications/org.example.Racer.desktop"), "[Desktop Entry]\nType=Application\n");
  test::WriteFile(data.File("applications/mimeinfo.cache"),
                  "[MIME Cache]\nx-scheme-handler/steam=org.example.Racer.desktop;\n");
  ScopedEnv data_home("XDG_DATA_HOME", data.path());
  ScopedEnv data_dirs("XDG_DATA_DIRS", data.File("none"));
  ScopedEnv config_home("XDG_CONFIG_HOME", data.File("none"));
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", data.File("none"));

  const QString refused = QStringLiteral("Provide a valid .exe or .app path, or URI scheme");
  enum Outcome { kOk, kNote, kRefused };
  struct Case {
    std::string text;
    Outcome outcome;
  } cases[] = {
      // Programs by name: found on PATH, or not here.
      {"night-racer", kOk},
      {"  night-racer  ", kOk},
      {"notes", kNote},         // on PATH, but not executable
      {"photo-editor", kNote},  // nowhere on PATH
      {"folder", kNote},        // a folder
      {"tool", kNote},          // only where a relative PATH entry would lead
      // A command line: its first word is checked, quotes as an Exec key.
      {"night-racer --fast", kOk},
      {"night-racer\t-e \"top -d 1\"", kOk},
      {"\"night-racer\" -x", kOk},
      {"notes --fast", kNote},
      {"photo-editor -e top", kNote},
      {"night-racer \"unclosed", kRefused},
      {"\"night-racer", kRefused},
      {"night-racer \"$HOME\"", kRefused},  // nothing is expanded: a bare '$' in quotes is refused
      {"--fast night-racer", kRefused},
      {"-night-racer", kRefused},
      {"./night-racer", kRefused},
      {"bin/night-racer", kRefused},
      // Absolute paths: an executable file here, or something else.
      {bin.File("night-racer"), kOk},
      {bin.File("night-racer") + " -e top", kOk},
      {"\"" + bin.File("my game") + "\" --level 2", kOk},
      {bin.File("my game"), kNote},  // two words: ".../my" and "game"
      {bin.File("notes") + " -e top", kNote},
      {bin.File("missing"), kNote},
      {bin.File("folder"), kNote},
      // Desktop entries: a path or a desktop-file id, installed or not.
      {data.File("applications/org.example.Racer.desktop"), kOk},
      {"org.example.Racer.desktop --fullscreen", kOk},
      {"/usr/share/applications/org.example.Missing.desktop", kNote},
      {"night-racer.desktop", kNote},
      {".desktop", kRefused},
      {"/usr/share/applications/.desktop", kRefused},
      {"-x.desktop", kRefused},
      {"/usr/share/applications/-x.desktop", kRefused},
      {"my racer.desktop", kNote},  // "my" then "racer.desktop"
      {"apps/racer.desktop", kRefused},
      // Addresses with a scheme: opened here or not; the other platforms'
      // forms say nothing of this computer.
      {"steam://rungameid/1", kOk},
      {"STEAM://rungameid/1", kOk},
      {"foo://bar", kNote},
      {"mailto:a", kNote},
      {"file:///tmp/x", kOk},
      {"Foo.app", kOk},
      {"C:\\Games\\x.exe", kOk},
      {"x.exe", kOk},
      {"", kOk},
      {"   ", kOk},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromStdString(c.text);
    EXPECT_EQ(ValidateAppCmd(text), c.outcome == kRefused ? refused : QString()) << "'" << c.text << "'";
    EXPECT_EQ(AppCmdNote(text).isEmpty(), c.outcome != kNote) << "'" << c.text << "': " << AppCmdNote(text).toStdString();
  }
  EXPECT_EQ(AppCmdNote(QStringLiteral("photo-editor -e top")),
            QStringLiteral("photo-editor is not a program on this computer; the computer that runs the app needs it."));
  EXPECT_EQ(AppCmdNote(QStringLiteral("foo://bar")),
            QStringLiteral("No program on this computer opens foo: addresses; the computer that runs the app needs one."));
}

// A picked file's path as a command's one word: plain paths stay as they
// are; any other splits back into exactly that path, and the form takes it.
TEST(AppFieldChecksTest, APickedPathStaysOneWordOfTheCommand) {
  EXPECT_EQ(CommandWordFor(QStringLiteral("/usr/bin/xterm")), QStringLiteral("/usr/bin/xterm"));
  EXPECT_EQ(CommandWordFor(QStringLiteral("/opt/My Game/run")), QStringLiteral("\"/opt/My Game/run\""));
  for (const char* path : {"/opt/My Game/run", "/opt/a\tb", "/opt/say \"hi\"/x", "/opt/$x `y` back\\slash z",
                           "/opt/quote\"only", "/opt/end\\"}) {
    const auto words = platform::SplitExecWords(CommandWordFor(QString::fromUtf8(path)).toStdString());
    ASSERT_TRUE(words.has_value()) << path;
    EXPECT_EQ(*words, std::vector<std::string>{path});
  }
  test::TempDir dir("velmora-cmd-word");
  const std::string program = dir.File("My \"Game\"");
  test::WriteFile(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  EXPECT_EQ(ValidateAppCmd(CommandWordFor(QString::fromStdString(program))), QString());
}

TEST(AppFieldChecksTest, IconAddressAndNameTables) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"https://cdn.example.com/i.png", true},
      {"HTTP://example.com/i.png", true},
      {"http://", false},  // a scheme without a host
      {"steam://rungameid/1", false},
      {"ftp://example.com/i.png", false},
      {"file:///tmp/i.png", false},
      {"Foo.app", false},
      {"notes", false},
      {"", true},
      {"   ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateAppIconUrl(QString::fromUtf8(c.text)), c.ok ? QString() : QStringLiteral("Invalid URL"))
        << c.text;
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
