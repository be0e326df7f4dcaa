// The Linux opener: which desktop tool or program is started, with what
// arguments, using recording stand-ins for the tools on PATH; and what it
// refuses to start because another local user could have placed it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window_x11/workspace.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace window_x11 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fresh folder of this user's that no other user can reach into, in the
// temporary folder as any test's own folder is (mkdtemp makes it 0700).
class OwnDir {
 public:
  OwnDir() {
    std::error_code error;
    std::string name = (fs::temp_directory_path(error) / "velmora-ws-XXXXXX").string();
    if (!error && mkdtemp(name.data())) path_ = fs::canonical(name).string();
  }
  ~OwnDir() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(own_.path().empty()) << "no temporary folder to make a private one in";
    umask_ = umask(022);  // folders and files made here: writable by their owner only
    fs::create_directories(bin_);
    fs::create_directories(records_);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("RECORD_DIR", records_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
  }
  void TearDown() override {
    umask(umask_);
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
  }

  // Stand-ins that write their name and arguments, NUL-separated, to a file
  // of their own; only shell built-ins, so PATH may hold nothing else.
  void Tools(const std::vector<std::string>& names) {
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    for (const auto& name : names) RecordingProgram(bin_ + "/" + name);
    setenv("PATH", bin_.c_str(), 1);
  }
  static void RecordingProgram(const std::string& file, mode_t mode = 0755) {
    fs::create_directories(fs::path(file).parent_path());
    velmora::test::WriteFile(
        file, "#!/bin/sh\nprintf '%s\\0' \"${0##*/}\" \"$@\" > \"$RECORD_DIR/run\"\n"
              ": > \"$RECORD_DIR/done\"\n");
    chmod(file.c_str(), mode);
  }
  static void Entry(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    velmora::test::WriteFile(file, "[Desktop Entry]\nType=Application\nExec=game\n");
    chmod(file.c_str(), 0644);
  }

  // The one recorded run: program name, then its arguments.
  std::vector<std::string> Run() {
    const std::string file = records_ + "/run";
    const std::string done = records_ + "/done";
    if (!velmora::test::WaitUntil([&] { return fs::exists(done); }, 5s)) return {};
    fs::remove(done);
    const std::string text = velmora::test::ReadFile(file);
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
      argv.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    fs::remove(file);
    return argv;
  }
  bool AnythingRan() {
    std::this_thread::sleep_for(300ms);
    return fs::exists(records_ + "/done");
  }

  OwnDir own_;
  std::string bin_ = own_.File("bin");
  std::string records_ = own_.File("records");
  std::string saved_path_;
  mode_t umask_ = 022;
  std::shared_ptr<Workspace> workspace_ = Workspace::Shared();
};

// The desktop's opener failing after it started (no handler for the
// scheme) is reported with its exit status; a program run directly that
// fails is its own business.
TEST_F(WorkspaceTest, AnOpenerThatEndsUnsuccessfullyIsReported) {
  Tools({});
  velmora::test::WriteFile(bin_ + "/xdg-open", "#!/bin/sh\nexit 4\n");
  chmod((bin_ + "/xdg-open").c_str(), 0755);
  velmora::test::WriteFile(bin_ + "/game", "#!/bin/sh\nexit 1\n");
  chmod((bin_ + "/game").c_str(), 0755);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  workspace_->SetOpenerFailureObserver([&](const std::string& target, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(target, reason);
  });
  auto taken = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  };
  ASSERT_TRUE(workspace_->OpenApplicationAtURL("game"));
  ASSERT_TRUE(workspace_->OpenURL("foo://bar"));
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return !taken().empty(); }, 5s));
  std::this_thread::sleep_for(300ms);  // the game's end, had it been watched
  workspace_->SetOpenerFailureObserver(nullptr);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{
                         {"foo://bar", "xdg-open could not open \"foo://bar\" (exit status 4)"}}));
}

TEST_F(WorkspaceTest, ShellCharactersReachTheOpenerAsOneArgument) {
  Tools({"xdg-open", "gio"});
  const std::string pwned = records_ + "/pwned";
  const std::string target = "steam://rungameid/42 ; touch " + pwned + " $(touch " + pwned +
                             ") `touch " + pwned + "` | & > < \" ' \n *";
  ASSERT_TRUE(workspace_->OpenURL(target));
  EXPECT_EQ(Run(), (std::vector<std::string>{"xdg-open", target}));
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(WorkspaceTest, EachKindOfTargetGoesToItsToolWithTheCommandsWords) {
  // A program of its own (the same recording script), one in a folder with
  // a space in its name, and a document.
  const std::string program = own_.File("games/game");
  RecordingProgram(program);
  const std::string spaced = own_.File("My Games/run");
  RecordingProgram(spaced);
  const std::string document = own_.File("notes.txt");
  velmora::test::WriteFile(document, "text");
  const std::string pwned = records_ + "/pwned";
  // Entries given by their path: installed ones, which must exist.
  setenv("XDG_DATA_HOME", own_.File("data").c_str(), 1);
  const std::string my_game = own_.File("data/applications/My Game.desktop");
  const std::string game_entry = own_.File("data/applications/org.app.Game.desktop");
  for (const auto& entry : {my_game, game_entry}) Entry(entry);
  const std::string home_apps = own_.File("data/applications");
  struct Case {
    std::vector<std::string> tools;
    bool application;
    std::string target;
    std::vector<std::string> expected;  // empty: nothing starts
  } cases[] = {
      // URIs go to the scheme's handler.
      {{"xdg-open", "gio"}, false, "https://example.test/a b", {"xdg-open", "https://example.test/a b"}},
      {{"gio"}, false, "steam://rungameid/7", {"gio", "open", "steam://rungameid/7"}},
      // A command line that holds an address among its words starts its program.
      {{"xdg-open"}, false, program + " https://example.test/x", {"game", "https://example.test/x"}},
      // Desktop entries: gio, else gtk-launch by name, options ended first;
      // the command's further words are the entry's files.
      {{"xdg-open", "gio", "gtk-launch"}, true, my_game, {"gio", "launch", "--", my_game}},
      {{"xdg-open", "gtk-launch"}, true, game_entry, {"gtk-launch", "--", "org.app.Game"}},
      {{"gio"}, true, game_entry + " " + document, {"gio", "launch", "--", game_entry, document}},
      // An entry's path that names no file starts nothing, whichever tool.
      {{"xdg-open", "gio", "gtk-launch"}, true, home_apps + "/no-such-game.desktop", {}},
      {{"xdg-open", "gtk-launch"}, true, home_apps + "/no-such.desktop", {}},
      // An entry named like an option is refused whichever tool there is.
      {{"xdg-open", "gtk-launch"}, true, home_apps + "/--help.desktop", {}},
      {{"xdg-open", "gio"}, true, home_apps + "/-e.desktop", {}},
      // A program runs by itself, without a tool, with exactly the
      // command's words: quoting as in an Exec key, nothing expanded, no shell.
      {{}, true, program, {"game"}},
      {{}, true, program + " -e top", {"game", "-e", "top"}},
      {{}, true, "\"" + spaced + "\" --flag \"two words\"", {"run", "--flag", "two words"}},
      {{}, true, spaced, {"run"}},  // a path that names a file as it stands
      {{}, true, program + " ; touch " + pwned + " $(touch " + pwned + ") | *",
       {"game", ";", "touch", pwned, "$(touch", pwned + ")", "|", "*"}},
      {{}, true, program + " \"open", {}},         // a quote left open
      {{}, true, program + " \"$HOME\"", {}},      // a quoted '$'
      {{}, true, "\"\" " + program, {}},           // no program
      {{}, true, "   ", {}},
      // Any other file opens with its type's handler, and takes no words.
      {{"xdg-open", "gio"}, true, document, {"xdg-open", document}},
      {{"xdg-open", "gio"}, true, document + " more", {}},
      // A missing file starts nothing.
      {{"xdg-open", "gio"}, true, own_.File("no-such-game.sh"), {}},
      {{"xdg-open", "gio"}, true, own_.File("no-such-game.sh") + " -x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Tools(c.tools);
    const bool started =
        c.application ? workspace_->OpenApplicationAtURL(c.target) : workspace_->OpenURL(c.target);
    EXPECT_EQ(started, !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(Run(), c.expected);
    }
  }
  EXPECT_FALSE(AnythingRan());
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(WorkspaceTest, BareNamesAreProgramsOnPathEntryIdsOrAddresses) {
  const std::string data = own_.File("data");
  const std::string entry = data + "/applications/night-racer.desktop";
  Entry(entry);
  // An entry in a subfolder: its id carries the folder ("games-chess.desktop").
  const std::string chess = data + "/system/applications/games/chess.desktop";
  Entry(chess);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_DATA_DIRS", (data + "/system").c_str(), 1);
  struct Case {
    std::vector<std::string> tools;
    std::string target;
    std::vector<std::string> expected;  // empty: nothing starts
  } cases[] = {
      // A program's name runs what PATH finds, with the command's words.
      {{"xdg-open", "gio", "night-racer"}, "night-racer", {"night-racer"}},
      {{"night-racer"}, "night-racer --level 3 \"two words\"", {"night-racer", "--level", "3", "two words"}},
      {{"xdg-open", "gio"}, "night-racer", {}},
      {{"xdg-open", "gio"}, "night-racer --level 3", {}},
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
    Tools(c.tools);
    EXPECT_EQ(workspace_->OpenApplicationAtURL(c.target), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(Run(), c.expected);
    }
  }
}

// Files another local user could have placed, or could change, start
// nothing, and the log says why; so do desktop entries outside the
// applications folders. Where a folder lies does not matter, only who may
// write to it: a sticky folder that anybody may write to, as /tmp is, passes
// what this user or root put there and nothing of anyone else's.
TEST_F(WorkspaceTest, PlantedFilesAndEntriesOutsideTheApplicationsFoldersStartNothing) {
  Tools({"xdg-open", "gio", "gtk-launch"});
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = own_.File(name);
    fs::create_directories(path);
    chmod(path.c_str(), mode);
    return path;
  };
  const std::string open = folder("open", 0777);
  const std::string sticky = folder("sticky", 01777);
  const std::string deep = folder("open/deep", 0755);
  const std::string theirs = folder("theirs", 0755);
  const std::string mine = folder("mine", 0755);
  const std::string admins = folder("admins", 02775);  // as /usr/local, root:staff
  for (const auto& [file, mode] : std::vector<std::pair<std::string, mode_t>>{
           {open + "/game", 0755}, {sticky + "/game", 0755}, {sticky + "/nobodys", 0755},
           {deep + "/game", 0755}, {theirs + "/game", 0755}, {mine + "/group-writable", 0775},
           {mine + "/world-writable", 0757}, {mine + "/nobodys", 0755}}) {
    RecordingProgram(file, mode);
  }
  // Another user's program straight in the shared temporary folder.
  std::string in_tmp = fs::temp_directory_path().string() + "/velmora-ws-planted-XXXXXX";
  const int planted_fd = mkstemp(in_tmp.data());
  ASSERT_GE(planted_fd, 0);
  close(planted_fd);
  RecordingProgram(in_tmp);
  in_tmp = fs::canonical(in_tmp).string();
  fs::create_symlink(mine + "/game-target", sticky + "/their-link");
  RecordingProgram(mine + "/game-target");
  if (root) {
    for (const std::string& path : {theirs, mine + "/nobodys", sticky + "/nobodys", in_tmp}) {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
    ASSERT_EQ(lchown((sticky + "/their-link").c_str(), kNobody, kNobody), 0);
  }
  fs::create_symlink(sticky + "/nobodys", mine + "/link-to-theirs");
  // Entries: one outside the applications folders, one reached through
  // ".." out of them, one installed in a folder anybody may write to, one
  // that links to a planted file.
  Entry(mine + "/game.desktop");
  const std::string apps = folder("data/applications", 0755);
  setenv("XDG_DATA_HOME", own_.File("data").c_str(), 1);
  Entry(open + "/applications/planted.desktop");
  Entry(open + "/linked-target.desktop");
  fs::create_symlink(open + "/linked-target.desktop", apps + "/linked.desktop");
  setenv("XDG_DATA_DIRS", open.c_str(), 1);
  struct Case {
    std::string target;
    std::string reason;  // part of the error line
    bool needs_root = false;
  } cases[] = {
      {in_tmp, "the file " + in_tmp + " belongs to another user (uid 65534)", true},
      {in_tmp + " --level 3", "belongs to another user", true},
      {open + "/game", "the folder " + open + " is writable by other users"},
      {deep + "/game", "the folder " + open + " is writable by other users"},
      {sticky + "/nobodys", "the file " + sticky + "/nobodys belongs to another user (uid 65534)", true},
      {sticky + "/their-link", "the link " + sticky + "/their-link belongs to another user (uid 65534)", true},
      {theirs + "/game", "the folder " + theirs + " belongs to another user (uid 65534)", true},
      {mine + "/nobodys", "the file " + mine + "/nobodys belongs to another user (uid 65534)", true},
      {mine + "/link-to-theirs", "the file " + sticky + "/nobodys belongs to another user", true},
      {mine + "/group-writable", "is writable by its group"},
      {mine + "/world-writable -x", "the file " + mine + "/world-writable is writable by other users"},
      {mine + "/game.desktop", "a desktop entry is launched only from the applications folders"},
      {apps + "/../../mine/game.desktop", "a desktop entry is launched only from the applications folders"},
      {open + "/applications/planted.desktop", "the folder " + open + " is writable by other users"},
      {"planted.desktop", "the folder " + open + " is writable by other users"},
      {apps + "/linked.desktop", "the folder " + open + " is writable by other users"},
      {"linked.desktop", "the folder " + open + " is writable by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.needs_root && !root) continue;
    velmora::test::LogCapture log;
    EXPECT_FALSE(workspace_->OpenApplicationAtURL(c.target));
    EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
  }
  // A program found on PATH is held to the same rule.
  setenv("PATH", (open + ":" + bin_).c_str(), 1);
  {
    velmora::test::LogCapture log;
    EXPECT_FALSE(workspace_->OpenApplicationAtURL("game -e top"));
    EXPECT_NE(log.Text().find("the folder " + open + " is writable by other users"), std::string::npos)
        << log.Text();
  }
  // A file's address is a path too: it opens nothing another user placed.
  Tools({"xdg-open", "gio"});
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"file://" + open + "/game", "the folder " + open + " is writable by other users"},
      {"FILE://localhost" + open + "/linked-target.desktop", "is writable by other users"},
      {"file:" + open + "/g%61me", "the folder " + open + " is writable by other users"},
      {"file://" + mine + "/link-to-theirs", "belongs to another user"},
      {"file://elsewhere.test" + mine + "/game-target", "it names no file on this computer"},
      {"file://" + mine + "/%zz", "it names no file on this computer"},
  };
  for (const auto& [address, reason] : addresses) {
    SCOPED_TRACE(address);
    if (!root && reason == "belongs to another user") continue;
    velmora::test::LogCapture log;
    EXPECT_FALSE(workspace_->OpenURL(address));
    EXPECT_NE(log.Text().find(reason), std::string::npos) << log.Text();
  }
  EXPECT_FALSE(AnythingRan());
  fs::remove(in_tmp);

  // A folder only its group may write to besides its owner (an
  // administrators' folder, as /usr/local is root:staff) is no planted
  // place; nor is a sticky one for this user's own programs, nor a private
  // folder of this user's inside the temporary folder (as own_ is).
  Tools({"xdg-open", "gio"});
  for (const std::string& program : {admins + "/game", sticky + "/game", mine + "/game-target"}) {
    SCOPED_TRACE(program);
    if (program == admins + "/game") RecordingProgram(program);
    EXPECT_TRUE(workspace_->OpenApplicationAtURL(program + " -x"));
    EXPECT_EQ(Run(), (std::vector<std::string>{fs::path(program).filename().string(), "-x"}));
  }
  // An address of a file of this user's opens it, by its path.
  const std::string document = mine + "/notes.txt";
  velmora::test::WriteFile(document, "text");
  EXPECT_TRUE(workspace_->OpenURL("file://" + own_.path() + "/mine/notes%2Etxt"));
  EXPECT_EQ(Run(), (std::vector<std::string>{"xdg-open", document}));
}

TEST_F(WorkspaceTest, OptionLikeOrUnstartableTargetsOpenNothing) {
  Tools({"xdg-open", "gio"});
  EXPECT_FALSE(workspace_->OpenURL("--help://x"));
  EXPECT_FALSE(workspace_->OpenApplicationAtURL("-e.desktop"));
  EXPECT_FALSE(workspace_->OpenApplicationAtURL("-x"));
  EXPECT_FALSE(workspace_->OpenApplicationAtURL("\"-x\" y"));
  EXPECT_FALSE(workspace_->OpenURL(""));
  Tools({});
  EXPECT_FALSE(workspace_->OpenURL("https://example.test"));
  EXPECT_FALSE(AnythingRan());
}

}  // namespace
}  // namespace window_x11
