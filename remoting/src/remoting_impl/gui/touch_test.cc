// The touch controls' layout file on its own: the app id's safe file-name
// form, the round trip through the file at two display sizes, and damaged
// or hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "imgui.h"
#include "remoting/src/remoting_impl/gui/touch_controls.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

// Gives each test its own ImGui context and temporary folder, so a display size or a layout file
// left by one test can't reach the next. The context has to exist before Display runs, since the
// display size lives in that context's IO.
class TouchLayoutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    Display(1280, 720);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }
  static void Display(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }

  // Returns a fresh object each time, with the layout file as the only thing two of them share. A
  // test that saves through one and loads through another therefore proves that the data went
  // through the disk.
  TouchControls Controls(const std::string& app_id = "570") {
    TouchControls tc;
    tc.SetLocalStoragePath(Folder(), app_id);
    return tc;
  }
  std::filesystem::path Folder() const { return dir_.path(); }
  // Holds for the default id only; a test with another id has to ask LayoutPath.
  std::string LayoutFile() { return dir_.File("touch_layout_570.bin"); }

  ImGuiContext* context_ = nullptr;
  velmora::test::TempDir dir_{"velmora-touch-file"};
};

TEST_F(TouchLayoutFileTest, AppIdBecomesASafeFileNameInsideTheStorageFolder) {
  struct Case {
    std::string id;
    std::string name;  // empty: only checked for safety
  };
  // An empty second field skips the exact comparison but not the checks below it. The id with a
  // zero byte is built with an explicit length of 3, because a plain literal would end after its
  // first letter.
  const Case cases[] = {
      {"570", "touch_layout_570.bin"},
      {"steam_app-42", "touch_layout_steam_app-42.bin"},
      {"", "touch_layout_.bin"},
      {"../../../etc/passwd", ""},
      {"..", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
      {std::string(5000, 'x'), ""},
      {"\xc3\xa9t\xc3\xa9", ""},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    // Shortened so that a failure on the 5000-character id doesn't flood the output.
    SCOPED_TRACE(c.id.substr(0, 40));
    const std::filesystem::path path = Controls(c.id).LayoutPath();
    EXPECT_EQ(path.parent_path(), Folder());
    const std::string name = path.filename().string();
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_EQ(name.find(".."), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    // The 17 is "touch_layout_" (13 characters) plus ".bin" (4), which leaves at most 64 for the
    // part made from the id.
    EXPECT_LE(name.size(), 64u + 17u);
    names.insert(name);
  }
  // A set drops duplicates, so its size reaches the ten cases only if no two ids share a name.
  EXPECT_EQ(names.size(), std::size(cases)) << "distinct ids keep distinct files";
  // Swapping the slash for an underscore and doing nothing more would give both ids the same file,
  // and one app would overwrite the other's layout.
  EXPECT_NE(TouchControls::SafeFileNamePart("a/b"), TouchControls::SafeFileNamePart("a_b"));

  // A hostile id writes only inside the folder.
  TouchControls tc = Controls("../escaped");
  tc.AddTouchControl("W", 0x11, 0, 0, 0);
  tc.Save();
  EXPECT_FALSE(std::filesystem::exists(Folder().parent_path() / "touch_layout_.bin"));
  EXPECT_FALSE(std::filesystem::exists(Folder().parent_path() / "escaped.bin"));
  // Proves that Save did write something; without it the two absences above would also hold for a
  // save that failed.
  EXPECT_TRUE(std::filesystem::exists(tc.LayoutPath()));
}

TEST_F(TouchLayoutFileTest, PositionsTravelAsFractionsOfTheDisplay) {
  TouchControls tc = Controls();
  tc.AddTouchControl("LT", 0, TouchControls::kLeftTrigger, 0, 0);
  tc.AddTouchControl("RIGHT", 0, 0, 0, TouchControls::kJoystickRight);
  // On the 1280 x 720 display this is 320 / 1280 = 0.25 across and 360 / 720 = 0.5 down, the
  // fractions expected in the file.
  tc.mutable_controls()[0].pos = ImVec2(320, 360);
  tc.mutable_controls()[0].button_mode = TouchControls::kToggle;
  tc.Save();

  // Parses the file directly instead of calling Load, so a mistake made the same way in Save and
  // Load can't cancel itself out.
  remoting_proto::TouchScreenLayout stored;
  ASSERT_TRUE(stored.ParseFromString(velmora::test::ReadFile(LayoutFile())));
  ASSERT_EQ(stored.controls_size(), 2);
  EXPECT_FLOAT_EQ(stored.controls(0).pos_x(), 0.25f);
  EXPECT_FLOAT_EQ(stored.controls(0).pos_y(), 0.5f);
  EXPECT_FLOAT_EQ(stored.controls(1).size_x(), 100.f / 1280.f);
  // The left trigger travels as -1 in the button field, and a control that is no stick leaves the
  // stick field unset instead of storing zero.
  EXPECT_EQ(stored.controls(0).gamepad_button(), -1);
  EXPECT_FALSE(stored.controls(0).has_joystick_type());
  EXPECT_EQ(stored.controls(1).joystick_type(), 2u);

  // The first size repeats the one used for saving; the second shows the scaling, where 0.25 and
  // 0.5 become 480 and 540 pixels.
  for (const auto& [w, h] : {std::pair(1280.f, 720.f), std::pair(1920.f, 1080.f)}) {
    Display(w, h);
    TouchControls back = Controls();
    back.Load();
    ASSERT_EQ(back.controls().size(), 2u);
    const auto& lt = back.controls()[0];
    EXPECT_EQ(lt.id, "control_0");
    EXPECT_FLOAT_EQ(lt.pos.x, 0.25f * w);
    EXPECT_FLOAT_EQ(lt.pos.y, 0.5f * h);
    EXPECT_EQ(lt.gamepad_button, -1);
    EXPECT_EQ(lt.icon, 0xEED2u);
    EXPECT_EQ(lt.button_mode, TouchControls::kToggle);
    EXPECT_EQ(back.controls()[1].joystick_type, TouchControls::kJoystickRight);
    EXPECT_EQ(back.controls()[1].icon, 0xEED3u);
  }
}

TEST_F(TouchLayoutFileTest, MissingDamagedOrHostileFilesGiveAnEmptyOrFilteredLayout) {
  {
    velmora::test::LogCapture log;
    TouchControls tc = Controls();
    tc.Load();
    EXPECT_TRUE(tc.controls().empty());
    EXPECT_TRUE(log.Has("Loading touch layout from: " + LayoutFile()));
    EXPECT_TRUE(log.Has("Failed to open touch layout file: " + LayoutFile()));
  }
  TouchControls good = Controls();
  good.AddTouchControl("A", 0, 0x1000, 0, 0);
  good.AddTouchControl("B", 0, 0x2000, 0, 0);
  good.Save();
  // Cutting three bytes off leaves the start of the file intact, yet the load must still give no
  // controls: a file that fails to parse is refused as a whole.
  const std::string bytes = velmora::test::ReadFile(LayoutFile());
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 3), std::string("\x0a\xff\xff\xff\x0f", 5),
        std::string("garbage that is no layout")}) {
    velmora::test::WriteFile(LayoutFile(), damaged);
    velmora::test::LogCapture log;
    TouchControls tc = Controls();
    tc.Load();
    EXPECT_TRUE(tc.controls().empty()) << "no half layout";
    EXPECT_TRUE(log.Has("Failed to deserialize touch layout"));
  }

  // Values no control can have are dropped one by one.
  remoting_proto::TouchScreenLayout hostile;
  // A zero stick or mouse button leaves that field unset. Each bad entry below has one wrong
  // value, so an entry that gets through points at the check that let it pass.
  auto add = [&](float x, float size, uint32_t stick, uint32_t mouse, int mode) {
    auto* c = hostile.add_controls();
    c->set_pos_x(x);
    c->set_pos_y(0.1f);
    c->set_size_x(size);
    c->set_size_y(size);
    c->set_label("c");
    if (stick) c->set_joystick_type(stick);
    if (mouse) c->set_mouse_button(mouse);
    c->set_button_mode(static_cast<remoting_proto::TouchButtonMode>(mode));
  };
  add(0.1f, 0.05f, 1, 0, 0);                                       // fine
  add(std::numeric_limits<float>::quiet_NaN(), 0.05f, 0, 1, 0);    // no position
  add(0.1f, std::numeric_limits<float>::infinity(), 0, 1, 0);      // no size
  add(0.1f, -0.05f, 0, 1, 0);                                      // negative size
  add(0.1f, 0.05f, 9, 0, 0);                                       // unknown stick
  add(0.1f, 0.05f, 0, 7, 0);                                       // unknown mouse button
  add(0.1f, 0.05f, 0, 1, 5);                                       // unknown mode
  add(0.2f, 0.05f, 0, 3, 1);                                       // fine
  velmora::test::WriteFile(LayoutFile(), hostile.SerializeAsString());
  TouchControls tc = Controls();
  tc.Load();
  ASSERT_EQ(tc.controls().size(), 2u);
  EXPECT_EQ(tc.controls()[0].joystick_type, TouchControls::kJoystickLeft);
  EXPECT_EQ(tc.controls()[1].mouse_button, 3);
  // Ids count the controls that were kept, not their places in the file: the eighth entry becomes
  // control_1, not control_7.
  EXPECT_EQ(tc.controls()[1].id, "control_1");
}

TEST_F(TouchLayoutFileTest, SavingReplacesTheFileWholeOrLeavesTheOldOne) {
  TouchControls tc = Controls();
  tc.AddTouchControl("W", 0x11, 0, 0, 0);
  tc.SetEditMode(true);
  tc.SetEditMode(false);  // leaving edit mode saves
  const std::string first = velmora::test::ReadFile(LayoutFile());
  ASSERT_FALSE(first.empty());
  tc.AddTouchControl("S", 0x1F, 0, 0, 0);
  tc.Save();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(e.path().filename().string());
  }
  // Compares the whole listing, so a leftover file under any other name fails the test too.
  EXPECT_EQ(names, std::vector<std::string>{"touch_layout_570.bin"}) << "no temporary left";

  // A folder that cannot take the file: the old layout stays, with a log.
  TouchControls lost;
  // This subfolder is never created, so the file can't be opened for writing.
  lost.SetLocalStoragePath(Folder() / "missing", "570");
  lost.AddTouchControl("W", 0x11, 0, 0, 0);
  velmora::test::LogCapture log;
  lost.Save();
  EXPECT_TRUE(log.HasPrefix("Failed to open touch layout file for saving: " +
                            (Folder() / "missing" / "touch_layout_570.bin").string()));
  // Without a display size there is nothing to divide by: no file.
  Display(0, 0);
  // Puts back the one-control file while tc holds two controls, so a save that went ahead would
  // change the bytes.
  velmora::test::WriteFile(LayoutFile(), first);
  tc.Save();
  EXPECT_EQ(velmora::test::ReadFile(LayoutFile()), first);
}

}  // namespace
}  // namespace remoting
