/*
 * Tests the line search, the UTF-8 check and whole parses against a Steam tree built on disk.
 * SteamTreeTest lays out libraries and manifests that each exercise one rule, such as a duplicate
 * library, a missing field, a link or a folder without permissions. Recorder collects what Parse
 * reports, and the tests compare the order, the fields and the effect of Cancel. Expectations
 * allow for a run with root's rights, where mode bits do not keep the locked folder from being
 * read.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "apps/gamelist_plugin/steam_parser.h"
#include "apps/gamelist_plugin/steam_parser_bridge.h"
#include "tests/support/common/test_common.h"

namespace gamelist {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;
using velmora::test::WriteFile;

TEST(FindQuotedValueTest, MatchesLikeTheKeyValueExpression) {
  // One mebibyte, to show that long values are returned whole and that an unclosed one is
  // rejected; the last case puts as many quotes before the key to strain the search for it.
  const std::string huge(1 << 20, 'a');
  struct Case {
    std::string line;
    std::optional<std::string> value;
  } cases[] = {
      {"\t\"path\"\t\t\"/games/lib\"", "/games/lib"},
      {"\"path\"", std::nullopt},
      {"\"path\" \"\"", std::nullopt},
      {"\"path\"\"x\"", "x"},
      {"\"path\" \"a\" \"path\" \"b\"", "a"},
      {"\"path\" \"\" \"path\" \"z\"", "z"},
      {"\"path\" \"unclosed", std::nullopt},
      {"x\"path\"y \"v\"", std::nullopt},
      {"\"PATH\" \"v\"", std::nullopt},
      {"\"path\"  \"C:\\\\x\"\r", "C:\\\\x"},
      {"\"path\" \"" + huge, std::nullopt},
      {"\"path\" \"" + huge + "\"", huge},
      {std::string(1 << 20, '"') + "\"path\" \"v\"", "v"},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into the trace, which keeps the huge lines out of it.
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(FindQuotedValue(c.line, "path"), c.value);
  }
}

TEST(Utf8Test, InvalidTextBecomesEmpty) {
  EXPECT_EQ(ValidUtf8OrEmpty("Dota 2"), "Dota 2");
  EXPECT_EQ(ValidUtf8OrEmpty("Caf\xc3\xa9 \xf0\x9f\x8e\xae"), "Caf\xc3\xa9 \xf0\x9f\x8e\xae");
  // In order: a byte that cannot start a sequence, a sequence cut short, an overlong form, a
  // surrogate, a value past U+10FFFF and a lone continuation byte.
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_EQ(ValidUtf8OrEmpty(bad), "") << bad;
  }
}

class Recorder : public ParserObserver {
 public:
  void OnParsed(ParsedApp app) override {
    // Stored before the callback runs, so the game during which a test cancels is itself counted.
    apps.push_back(app);
    if (on_parsed) on_parsed();
  }
  std::vector<ParsedApp> apps;
  std::function<void()> on_parsed;
};

// An empty argument leaves its line out altogether, which gives a manifest that lacks the key
// rather than one with an empty value.
std::string Manifest(const std::string& appid, const std::string& name) {
  std::string text = "\"AppState\"\n{\n";
  if (!appid.empty()) text += "\t\"appid\"\t\t\"" + appid + "\"\n";
  if (!name.empty()) text += "\t\"name\"\t\t\"" + name + "\"\n";
  return text + "}\n";
}

// A Steam folder with three real libraries (one listed twice), a missing
// one and one that cannot be read.
class SteamTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    for (const char* lib : {"/lib1/steamapps", "/lib2/steamapps", "/locked/steamapps", "/steam/config"}) {
      fs::create_directories(root_ + lib);
    }
    // The bare "path" line has its next quoted text on the following line; it must yield no
    // folder, since a key and its value have to share a line. The paths found are lib1, lib2,
    // missing, locked, loop and lib1 again.
    WriteFile(root_ + "/steam/config/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root_ + "/lib1\"\n"
              "\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\" { \"path\" \"" + root_ + "/lib2\" }\n"
              "\t\"path\"\n\t\"2\" { \"path\" \"" + root_ + "/missing\" }\n"
              "\t\"3\" { \"path\" \"" + root_ + "/locked\" }\n"
              "\t\"4\" { \"path\" \"" + root_ + "/loop\" }\n"
              "\t\"5\" { \"path\" \"" + root_ + "/lib1\" }\n}\n");
    std::string lib1 = root_ + "/lib1/steamapps/";
    WriteFile(lib1 + "appmanifest_570.acf", Manifest("570", "Dota 2"));
    WriteFile(lib1 + "appmanifest_228980.acf", Manifest("228980", "Steamworks Common Redistributables"));
    WriteFile(lib1 + "appmanifest_440.acf.bak", Manifest("440", "Backup"));
    WriteFile(lib1 + "appmanifest_20.acf", Manifest("20", ""));
    WriteFile(lib1 + "appmanifest_21.acf", Manifest("", "No Id"));
    WriteFile(lib1 + "notmanifest_30.acf", Manifest("30", "Not A Manifest"));
    // Both keys occur twice, in opposite order, so that taking the last value of either would show
    // up as "Second" or 41.
    WriteFile(lib1 + "appmanifest_40.acf",
              "\"appid\" \"40\"\n\"name\" \"First\"\n\"name\" \"Second\"\n\"appid\" \"41\"\n");
    fs::create_directory(lib1 + "appmanifest_50.acf");  // a folder, not a file
    std::string lib2 = root_ + "/lib2/steamapps/";
    WriteFile(root_ + "/elsewhere.txt", Manifest("730", "Linked"));
    fs::create_symlink(root_ + "/elsewhere.txt", lib2 + "appmanifest_730.acf");
    fs::create_symlink(root_ + "/nothing", lib2 + "appmanifest_731.acf");  // dangling
    // The name's line goes on with a quote that never closes; the value before it is complete and
    // must still be found.
    WriteFile(lib2 + "appmanifest_800.acf",
              std::string(1 << 20, 'x') + "\n\"appid\" \"800\"\n\"name\" \"Long Line\" \"" +
                  std::string(1 << 20, 'y') + "\n");
    WriteFile(root_ + "/locked/steamapps/appmanifest_900.acf", Manifest("900", "Locked"));
    // With mode 0 the folder still passes the directory test, which needs rights on its parent
    // only, but an ordinary user cannot list it.
    chmod((root_ + "/locked/steamapps").c_str(), 0);
    fs::create_directory(root_ + "/loop");
    // The link points to itself, so asking for its status fails with an error and the library must
    // be skipped without an exception.
    fs::create_symlink(root_ + "/loop/steamapps", root_ + "/loop/steamapps");  // ELOOP
    locked_readable_ = access((root_ + "/locked/steamapps").c_str(), R_OK | X_OK) == 0;
  }
  // Runs before dir_ is destroyed; while the mode is 0, an ordinary user could not remove the
  // manifest inside.
  void TearDown() override { chmod((root_ + "/locked/steamapps").c_str(), 0755); }

  TempDir dir_;
  std::string root_;
  bool locked_readable_ = false;  // true when the tests run as root
};

TEST_F(SteamTreeTest, ReportsEveryGameInOrder) {
  SteamParser parser("https://img.test");
  Recorder recorder;
  parser.Parse(root_ + "/steam", &recorder);

  std::vector<std::string> names;
  for (const auto& app : recorder.apps) names.push_back(app.name);
  // By name, lib1 yields 20 (no name), 21 (no app id), 228980 (skipped), 40 and 570, which leaves
  // these two. They appear again at the end because lib1 is listed twice.
  std::vector<std::string> lib1 = {"First", "Dota 2"};
  std::vector<std::string> expected = lib1;
  expected.insert(expected.end(), {"Linked", "Long Line"});
  if (locked_readable_) expected.push_back("Locked");
  expected.insert(expected.end(), lib1.begin(), lib1.end());
  EXPECT_EQ(names, expected);

  const auto& dota = recorder.apps[1];
  EXPECT_EQ(dota.id, "steam://rungameid/570");
  EXPECT_EQ(dota.cmd, "steam://rungameid/570");
  EXPECT_EQ(dota.store, "steam");
  EXPECT_EQ(dota.icon_url, "https://img.test/steam/apps/570/header.jpg");
  EXPECT_EQ(recorder.apps[0].cmd, "steam://rungameid/40");  // first app id wins too
}

TEST_F(SteamTreeTest, MissingLibraryFileGivesNothing) {
  SteamParser parser;
  Recorder recorder;
  parser.Parse(root_ + "/nowhere", &recorder);
  EXPECT_TRUE(recorder.apps.empty());
  EXPECT_TRUE(parser.GetSteamLibraryFolders(root_ + "/nowhere").empty());
}

TEST_F(SteamTreeTest, CancelStopsBeforeTheNextManifest) {
  SteamParser parser;
  Recorder recorder;
  // The callback runs inside Parse on the same thread, so the flag is already cleared when the
  // loop comes to the second manifest.
  recorder.on_parsed = [&] { parser.Cancel(); };
  parser.Parse(root_ + "/steam", &recorder);
  EXPECT_EQ(recorder.apps.size(), 1u);
  // A later parse runs again.
  recorder.on_parsed = nullptr;
  parser.Parse(root_ + "/steam", &recorder);
  // The recorder still holds the game from the first parse, so a second parse that reported
  // nothing would leave the count at 1.
  EXPECT_GT(recorder.apps.size(), 1u);
}

}  // namespace
}  // namespace gamelist
