// The Linux opener: which desktop tool is started, with what arguments,
// using recording stand-ins for the tools on PATH.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_x11/workspace.h"
#include "tests/support/common/test_common.h"

namespace window_x11 {
namespace {

using namespace std::chrono_literals;

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin_.path());
    std::filesystem::create_directories(records_.path());
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("RECORD_DIR", records_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // Stand-ins that write their name and arguments, NUL-separated, to a file
  // of their own; only shell built-ins, so PATH may hold nothing else.
  void Tools(const std::vector<std::string>& names) {
    for (const auto& name : names) RecordingProgram(bin_.File(name));
    setenv("PATH", bin_.path().c_str(), 1);
  }
  static void RecordingProgram(const std::string& file) {
    velmora::test::WriteFile(
        file, "#!/bin/sh\nprintf '%s\\0' \"${0##*/}\" \"$@\" > \"$RECORD_DIR/run\"\n"
              ": > \"$RECORD_DIR/done\"\n");
    chmod(file.c_str(), 0755);
  }

  // The one recorded run: program name, then its arguments.
  std::vector<std::string> Run() {
    const std::string file = records_.File("run");
    const std::string done = records_.File("done");
    if (!velmora::test::WaitUntil([&] { return std::filesystem::exists(done); }, 5s)) return {};
    std::filesystem::remove(done);
    const std::string text = velmora::test::ReadFile(file);
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
      argv.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    std::filesystem::remove(file);
    return argv;
  }

  velmora::test::TempDir bin_{"velmora-ws-bin"};
  velmora::test::TempDir records_{"velmora-ws-rec"};
  std::string saved_path_;
  std::shared_ptr<Workspace> workspace_ = Workspace::Shared();
};

TEST_F(WorkspaceTest, ShellCharactersReachTheOpenerAsOneArgument) {
  Tools({"xdg-open", "gio"});
  const std::string pwned = records_.File("pwned");
  const std::string target = "steam://rungameid/42 ; touch " + pwned + " $(touch " + pwned +
                             ") `touch " + pwned + "` | & > < \" ' \n *";
  ASSERT_TRUE(workspace_->OpenURL(target));
  EXPECT_EQ(Run(), (std::vector<std::string>{"xdg-open", target}));
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST_F(WorkspaceTest, EachKindOfTargetGoesToItsTool) {
  // A program of its own (the same recording script) and a document.
  const std::string program = records_.File("game");
  RecordingProgram(program);
  const std::string document = records_.File("notes.txt");
  velmora::test::WriteFile(document, "text");
  // Entries given by their path: they must exist.
  std::filesystem::create_directories(records_.File("apps"));
  const std::string my_game = records_.File("apps/My Game.desktop");
  const std::string game_entry = records_.File("apps/org.app.Game.desktop");
  for (const auto& entry : {my_game, game_entry}) {
    velmora::test::WriteFile(entry, "[Desktop Entry]\nType=Application\nExec=game\n");
  }
  struct Case {
    std::vector<std::string> tools;
    bool application;
    std::string target;
    std::vector<std::string> expected;  // empty: nothing starts
  } cases[] = {
      // URIs go to the scheme's handler.
      {{"xdg-open", "gio"}, false, "https://example.test/a b", {"xdg-open", "https://example.test/a b"}},
      {{"gio"}, false, "steam://rungameid/7", {"gio", "open", "steam://rungameid/7"}},
      // Desktop entries: gio, else gtk-launch by name, options ended first.
      {{"xdg-open", "gio", "gtk-launch"}, true, my_game, {"gio", "launch", "--", my_game}},
      {{"xdg-open", "gtk-launch"}, true, game_entry, {"gtk-launch", "--", "org.app.Game"}},
      // An entry's path that names no file starts nothing, whichever tool.
      {{"xdg-open", "gio", "gtk-launch"}, true, "/usr/share/applications/no-such-game.desktop", {}},
      {{"xdg-open", "gtk-launch"}, true, "/home/u/.local/share/applications/no-such.desktop", {}},
      // An entry named like an option is refused whichever tool there is.
      {{"xdg-open", "gtk-launch"}, true, "/home/u/apps/--help.desktop", {}},
      {{"xdg-open", "gio"}, true, "/home/u/apps/-e.desktop", {}},
      // An executable runs by itself, with no arguments, without a tool.
      {{}, true, program, {"game"}},
      // Any other file opens with its type's handler.
      {{"xdg-open", "gio"}, true, document, {"xdg-open", document}},
      // A missing file starts nothing.
      {{"xdg-open", "gio"}, true, "/home/u/Games/no-such-game.sh", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove_all(bin_.path());
    std::filesystem::create_directories(bin_.path());
    Tools(c.tools);
    const bool started =
        c.application ? workspace_->OpenApplicationAtURL(c.target) : workspace_->OpenURL(c.target);
    EXPECT_EQ(started, !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(Run(), c.expected);
    }
  }
}

TEST_F(WorkspaceTest, BareNamesAreProgramsOnPathEntryIdsOrAddresses) {
  velmora::test::TempDir data{"velmora-ws-data"};
  std::filesystem::create_directories(data.path() + "/applications");
  const std::string entry = data.path() + "/applications/night-racer.desktop";
  velmora::test::WriteFile(entry, "[Desktop Entry]\nType=Application\nExec=night-racer\n");
  // An entry in a subfolder: its id carries the folder ("games-chess.desktop").
  std::filesystem::create_directories(data.path() + "/system/applications/games");
  const std::string chess = data.path() + "/system/applications/games/chess.desktop";
  velmora::test::WriteFile(chess, "[Desktop Entry]\nType=Application\nExec=chess\n");
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("XDG_DATA_DIRS", (data.path() + "/system").c_str(), 1);
  struct Case {
    std::vector<std::string> tools;
    std::string target;
    std::vector<std::string> expected;  // empty: nothing starts
  } cases[] = {
      // A program's name runs what PATH finds, by itself.
      {{"xdg-open", "gio", "night-racer"}, "night-racer", {"night-racer"}},
      {{"xdg-open", "gio"}, "night-racer", {}},
      // An installed entry's id launches that entry's file.
      {{"xdg-open", "gio"}, "night-racer.desktop", {"gio", "launch", "--", entry}},
      {{"xdg-open", "gtk-launch"}, "night-racer.desktop", {"gtk-launch", "--", "night-racer"}},
      {{"xdg-open", "gio"}, "no-such-entry.desktop", {}},
      // gtk-launch would start for any id and fail by itself: an id that
      // names no entry starts nothing.
      {{"xdg-open", "gtk-launch"}, "no-such-entry.desktop", {}},
      {{"xdg-open", "gio", "gtk-launch"}, "no-such-entry.desktop", {}},
      // Entries in subfolders are found by their id, not by their file name.
      {{"xdg-open", "gio"}, "games-chess.desktop", {"gio", "launch", "--", chess}},
      {{"xdg-open", "gtk-launch"}, "games-chess.desktop", {"gtk-launch", "--", "games-chess"}},
      {{"xdg-open", "gio"}, "chess.desktop", {}},
      // An address without "//" still goes to its scheme's handler.
      {{"xdg-open", "gio"}, "mailto:dana@example.test", {"xdg-open", "mailto:dana@example.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove_all(bin_.path());
    std::filesystem::create_directories(bin_.path());
    Tools(c.tools);
    EXPECT_EQ(workspace_->OpenApplicationAtURL(c.target), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(Run(), c.expected);
    }
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
}

TEST_F(WorkspaceTest, OptionLikeOrUnstartableTargetsOpenNothing) {
  Tools({"xdg-open", "gio"});
  EXPECT_FALSE(workspace_->OpenURL("--help://x"));
  EXPECT_FALSE(workspace_->OpenApplicationAtURL("-e.desktop"));
  EXPECT_FALSE(workspace_->OpenApplicationAtURL("-x"));
  EXPECT_FALSE(workspace_->OpenURL(""));
  std::filesystem::remove_all(bin_.path());
  std::filesystem::create_directories(bin_.path());
  setenv("PATH", bin_.path().c_str(), 1);
  EXPECT_FALSE(workspace_->OpenURL("https://example.test"));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(records_.File("done")));
}

}  // namespace
}  // namespace window_x11
