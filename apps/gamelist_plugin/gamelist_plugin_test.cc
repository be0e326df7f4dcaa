/*
 * Runs the entry parser, the bounded reader and the whole plug-in against real files in temporary
 * folders. The plug-in's worker is a real thread, while the interface thread is replaced by a
 * ManualTaskRunner that moves only when a test runs it. A test listens on the event channel,
 * alternates between the two until both are quiet, and compares the events received with the full
 * expected list, order included.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "apps/gamelist_plugin/bounded_file.h"
#include "apps/gamelist_plugin/desktop_entry.h"
#include "apps/gamelist_plugin/gamelist_plugin.h"
#include "platform/toolkit/fake_task_runner.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace gamelist {
namespace {

namespace fs = std::filesystem;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// Each case is written to "entry.desktop", so an expected name of "entry" means that no usable
// "Name" was found and the file's own name was taken.
TEST(DesktopEntryTest, HostileAndOrdinaryEntries) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string content;
    std::string name;
    bool hidden;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n", "Editor", false},
      {"spaces and escapes", "[Desktop Entry]\n  Name =  Big\\sEditor \r\n", "Big Editor", false},
      {"first name wins", "[Desktop Entry]\nName=One\nName=Two\n", "One", false},
      {"localized only", "[Desktop Entry]\nName[de]=Bearbeiter\n", "entry", false},
      {"other group", "[Other]\nName=Wrong\nNoDisplay=true\n[Desktop Entry]\nName=Right\n", "Right", false},
      {"second entry group ignored", "[Desktop Entry]\nName=A\n[Desktop Action x]\nName=B\nHidden=true\n", "A",
       false},
      {"no group", "Name=Loose\n", "entry", false},
      {"empty name kept", "[Desktop Entry]\nName=\n", "", false},
      {"empty name then another", "[Desktop Entry]\nName=\nName=Later\n", "", false},
      {"no display", "[Desktop Entry]\nName=X\nNoDisplay=true\n", "X", true},
      {"hidden", "[Desktop Entry]\nHidden=true\nName=X\n", "X", true},
      {"not true", "[Desktop Entry]\nName=X\nNoDisplay=false\nHidden=1\n", "X", false},
      {"empty file", "", "entry", false},
      {"binary", std::string("\0\xff[Desktop Entry\n=\n\x01", 20), "entry", false},
      {"huge line", "[Desktop Entry]\nName=" + std::string(1 << 20, 'n') + "\n", std::string(1 << 20, 'n'),
       false},
      {"no equals", "[Desktop Entry]\nName\n", "entry", false},
  };
  // The "binary" case gives its length, 20, because its text starts with a zero byte and would
  // otherwise be cut to nothing. The "huge line" case is just over 1 MiB, below the 2 MiB line
  // limit, so its name must come back whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir.File("entry.desktop"), c.content);
    DesktopEntry entry = ReadDesktopEntry(dir.File("entry.desktop"));
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.hidden, c.hidden);
  }
  // A file that is not there still yields an entry, named after its path.
  EXPECT_EQ(ReadDesktopEntry(dir.File("missing.desktop")).name, "missing");
}

// The expected map for a Steam game; the picture's address starts with the value SetUp() puts into
// VELMORA_STEAM_IMAGE_URL.
EncodableMap Game(const std::string& id, const std::string& name) {
  std::string cmd = "steam://rungameid/" + id;
  return {{"name", name}, {"cmd", cmd}, {"id", cmd}, {"store", "steam"},
          {"iconUrl", "https://img.test/steam/apps/" + id + "/header.jpg"}};
}

// Applications have no "store" or "iconUrl". The maps are compared whole, so an extra key would
// fail the test too.
EncodableMap App(const std::string& name, const std::string& path) {
  return {{"name", name}, {"cmd", path}, {"id", path}};
}

class GamelistPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMORA_STEAM_IMAGE_URL", "https://img.test", 1);
    std::string root = dir_.path();
    fs::create_directories(root + "/steam/config");
    fs::create_directories(root + "/lib/steamapps");
    // The library lies outside the Steam folder, so its two games can be found only by following
    // this list.
    WriteFile(root + "/steam/config/libraryfolders.vdf", "\"path\" \"" + root + "/lib\"\n");
    WriteFile(root + "/lib/steamapps/appmanifest_570.acf", "\"appid\" \"570\"\n\"name\" \"Dota 2\"\n");
    WriteFile(root + "/lib/steamapps/appmanifest_620.acf", "\"appid\" \"620\"\n\"name\" \"Portal 2\"\n");

    user_ = root + "/user/applications";
    system_ = root + "/system/applications";
    fs::create_directories(user_ + "/sub");
    fs::create_directories(user_ + "/.hidden");
    fs::create_directories(system_);
    // Among the user's files, alpha, beta and nameless are to be reported. The others each break
    // one rule: a hidden folder, a hidden file, NoDisplay, and a wrong extension.
    WriteFile(user_ + "/alpha.desktop", "[Desktop Entry]\nName=Alpha\n");
    WriteFile(user_ + "/sub/beta.desktop", "[Desktop Entry]\nName=Beta\n");
    WriteFile(user_ + "/.hidden/gamma.desktop", "[Desktop Entry]\nName=Gamma\n");
    WriteFile(user_ + "/.dot.desktop", "[Desktop Entry]\nName=Dot\n");
    WriteFile(user_ + "/quiet.desktop", "[Desktop Entry]\nName=Quiet\nNoDisplay=true\n");
    WriteFile(user_ + "/notes.txt", "[Desktop Entry]\nName=Notes\n");
    WriteFile(user_ + "/nameless.desktop", "[Desktop Entry]\nExec=x\n");
    // Same file name and same "Name" as in the user's folder: both are expected, as the scan does
    // not merge duplicates.
    WriteFile(system_ + "/alpha.desktop", "[Desktop Entry]\nName=Alpha\n");

    // The absent folder stands between the two real ones to show that a missing folder does not
    // end the scan.
    InstalledAppPlaces places{root + "/steam", {user_, root + "/absent/applications", system_}};
    plugin_ = GamelistPlugin::RegisterWithRegistrar(registry_.RegistrarForPlugin("GamelistPlugin"),
                                                    [places] { return places; });
  }

  // Games come first, then the user's folder in name order, then the system folder. Beta follows
  // nameless because its folder "sub" sorts after "nameless.desktop".
  std::vector<EncodableValue> Expected() const {
    return {Game("570", "Dota 2"), Game("620", "Portal 2"),
            App("Alpha", user_ + "/alpha.desktop"), App("nameless", user_ + "/nameless.desktop"),
            App("Beta", user_ + "/sub/beta.desktop"), App("Alpha", system_ + "/alpha.desktop")};
  }

  // Lets the worker and the interface queue run until both are idle.
  void Settle() {
    // Work passes back and forth: running the queue starts a scan on the worker, and the scan
    // posts its events back to the queue. One round is therefore not enough, and the last run
    // below delivers what the worker posted in the final round.
    for (int i = 0; i < 5; ++i) {
      runner_->RunUntilIdle();
      plugin_->WaitUntilIdle();
    }
    runner_->RunUntilIdle();
  }

  std::unique_ptr<toolkit::EventSubscription> Listen() {
    return channel_.Listen({}, [this](const toolkit::StreamEvent& e) { events_.push_back(e.value); });
  }

  TempDir dir_;
  std::string user_, system_;
  // The order of these members matters: the messenger is built from the runner, and the registry
  // and channel from the messenger.
  std::shared_ptr<toolkit::ManualTaskRunner> runner_ = std::make_shared<toolkit::ManualTaskRunner>();
  toolkit::Messenger messenger_{runner_};
  toolkit::PluginRegistry registry_{&messenger_};
  toolkit::EventChannel channel_{&messenger_, GamelistPlugin::kEventChannelName};
  std::shared_ptr<GamelistPlugin> plugin_;
  std::vector<EncodableValue> events_;
};

TEST_F(GamelistPluginTest, ListeningReportsGamesThenApplications) {
  auto subscription = Listen();
  Settle();
  EXPECT_EQ(events_, Expected());
}

// The cancel comes at the latest moment, with the scan finished but its events not yet delivered,
// so stopping the worker alone would not pass this test.
TEST_F(GamelistPluginTest, NothingArrivesAfterCancel) {
  auto subscription = Listen();
  runner_->RunUntilIdle();  // the scan starts
  plugin_->WaitUntilIdle();  // and has queued all its events
  subscription->Cancel();
  Settle();
  EXPECT_TRUE(events_.empty());
}

TEST_F(GamelistPluginTest, ListenCancelListenGivesOneScan) {
  auto first = Listen();
  runner_->RunUntilIdle();
  first->Cancel();
  // The first scan may be running or already done at this point. Comparing with a single expected
  // list shows that its events are neither added to the second scan's nor lost from them.
  auto second = Listen();
  Settle();
  EXPECT_EQ(events_, Expected());
}

TEST_F(GamelistPluginTest, AFifoInPlaceOfTheLibraryListDoesNotBlockTheScan) {
  const std::string vdf = dir_.path() + "/steam/config/libraryfolders.vdf";
  // The ordinary file has to go first, as mkfifo() fails on a path that exists.
  fs::remove(vdf);
  ASSERT_EQ(mkfifo(vdf.c_str(), 0600), 0);
  auto subscription = Listen();
  Settle();  // would wait for ever on a blocking open
  auto expected = Expected();
  // The two games lead the expected list. The applications after them must still arrive, so an
  // unusable library list costs only the games.
  expected.erase(expected.begin(), expected.begin() + 2);  // no games
  EXPECT_EQ(events_, expected);
}

TEST(GamelistPluginWorkerTest, AnExceptionOnTheWorkerEndsTheScanNotTheApp) {
  auto runner = std::make_shared<toolkit::ManualTaskRunner>();
  toolkit::Messenger messenger{runner};
  toolkit::PluginRegistry registry{&messenger};
  toolkit::EventChannel channel{&messenger, GamelistPlugin::kEventChannelName};
  velmora::test::LogCapture log;
  // The places provider is called by RunScan() on the worker, so its exception is thrown there and
  // has to be caught there. Its return type is spelled out because a body that only throws would
  // be deduced as void.
  auto plugin = GamelistPlugin::RegisterWithRegistrar(
      registry.RegistrarForPlugin("GamelistPlugin"),
      []() -> InstalledAppPlaces { throw std::bad_alloc(); });
  std::vector<EncodableValue> events;
  auto subscription =
      channel.Listen({}, [&](const toolkit::StreamEvent& e) { events.push_back(e.value); });
  for (int i = 0; i < 3; ++i) {
    runner->RunUntilIdle();
    plugin->WaitUntilIdle();
  }
  // The throw comes before any folder is looked at, so there is nothing to report and only the log
  // shows the failure.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(log.Contains("Installed-apps scan failed: std::bad_alloc")) << log.Text();
}

TEST(BoundedFileTest, OnlySmallRegularFilesAndBoundedLines) {
  TempDir dir;
  WriteFile(dir.File("small"), "a\n" + std::string(40, 'b') + "\nc");
  // With the limit of 100 used below, 101 bytes is the smallest size that is refused; "small" has
  // 2 + 40 + 1 + 1 = 44.
  WriteFile(dir.File("big"), std::string(101, 'x'));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  EXPECT_EQ(ReadRegularFile(dir.File("small"), 100), "a\n" + std::string(40, 'b') + "\nc");
  EXPECT_EQ(ReadRegularFile(dir.File("big"), 100), std::nullopt);
  // A FIFO and a folder can both be opened for reading, so it is the file type check that turns
  // them away.
  EXPECT_EQ(ReadRegularFile(dir.File("fifo"), 100), std::nullopt);
  EXPECT_EQ(ReadRegularFile(dir.File("folder"), 100), std::nullopt);
  EXPECT_EQ(ReadRegularFile(dir.File("absent"), 100), std::nullopt);

  std::vector<std::string> lines;
  // With a line limit of 10, the last line is still passed on although no newline ends it.
  ForEachLine(*ReadRegularFile(dir.File("small")), [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  }, 10);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "c"}));  // the 40-byte line is skipped
}

// The reply count is checked as well as its kind: a call must be answered exactly once.
TEST_F(GamelistPluginTest, MethodChannelAnswersNotImplemented) {
  toolkit::MethodChannel channel(&messenger_, GamelistPlugin::kMethodChannelName);
  std::vector<toolkit::MethodReply> replies;
  channel.InvokeMethod("getInstalledApps", EncodableMap{}, [&](const auto& r) { replies.push_back(r); });
  Settle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, toolkit::MethodReply::Kind::kNotImplemented);
}

// Only the second and third Steam candidates exist at first, so the result shows which is
// preferred. XDG_DATA_HOME is removed to bring in the default under HOME, and the double colon in
// XDG_DATA_DIRS must add no folder.
TEST(InstalledAppPlacesTest, FollowsTheEnvironment) {
  TempDir home;
  fs::create_directories(home.File(".steam/steam"));
  fs::create_directories(home.File(".var/app/com.valvesoftware.Steam/.local/share/Steam"));
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_DATA_DIRS", "/a::/b", 1);
  InstalledAppPlaces places = DefaultInstalledAppPlaces();
  EXPECT_EQ(places.steam_folder, home.File(".steam/steam"));
  EXPECT_EQ(places.application_folders,
            (std::vector<std::string>{home.File(".local/share/applications"), "/a/applications",
                                      "/b/applications"}));
  // Once the first candidate exists it wins over the other two, which also shows that each call
  // looks at the disk again.
  fs::create_directories(home.File(".local/share/Steam"));
  EXPECT_EQ(DefaultInstalledAppPlaces().steam_folder, home.File(".local/share/Steam"));
}

}  // namespace
}  // namespace gamelist
