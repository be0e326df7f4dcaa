/*
 * Tests the name reader against real files in a temporary folder made for each test and removed
 * after it. One test runs a table of entry texts through the parser; the other tries a missing
 * path, a folder, a FIFO and an oversized file, which give no name, and a symbolic link, which
 * does.
 */
#include "platform/desktopentry/desktop_entry_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velmora::platform {
namespace {

class DesktopEntryNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable; dir_ is set only
    // after that succeeded.
    char tmpl[] = "/tmp/velmora-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is used.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(DesktopEntryNameTest, TheEntrysOwnNameOrNone) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nName=Python (v3.11)\nExec=python3.11\n", "Python (v3.11)"},
      {"translations and comments before it", "# made by hand\n[Desktop Entry]\nName[de]=Rechner\nName = Calculator \n",
       "Calculator"},
      {"the first Name wins", "[Desktop Entry]\nName=One\nName=Two\n", "One"},
      {"escapes", "[Desktop Entry]\nName=\\sTabs\\tand\\nlines\\\\ \n", "Tabs and lines\\"},
      {"CRLF lines", "[Desktop Entry]\r\nName=Editor\r\n", "Editor"},
      {"another group first", "[Other]\nName=Wrong\n[Desktop Entry]\nName=Right\n", "Right"},
      {"Name only in a later group", "[Desktop Entry]\nType=Application\n[Desktop Action new]\nName=New window\n",
       std::nullopt},
      {"no entry group", "Name=Loose\n", std::nullopt},
      {"empty name", "[Desktop Entry]\nName=  \n", std::nullopt},
      {"only blanks once decoded", "[Desktop Entry]\nName=\\s\\t\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDesktopEntryName(Write("e" + std::to_string(n++) + ".desktop", c.text)), c.name) << c.what;
  }
}

TEST_F(DesktopEntryNameTest, WhatIsNoSmallRegularFileGivesNone) {
  EXPECT_EQ(ReadDesktopEntryName(dir_ + "/missing.desktop"), std::nullopt);
  EXPECT_EQ(ReadDesktopEntryName(dir_), std::nullopt);  // a folder
  const std::string fifo = dir_ + "/fifo.desktop";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadDesktopEntryName(fifo), std::nullopt);  // returns at once, no writer needed
  std::string big = "[Desktop Entry]\nName=Big\n";
  // One byte over the limit. The padding forms a comment line that the parser would skip, so only
  // the size can make this entry fail.
  big.resize(1024 * 1024 + 1, '#');
  EXPECT_EQ(ReadDesktopEntryName(Write("big.desktop", big)), std::nullopt);
  const std::string link = dir_ + "/link.desktop";
  // The link is followed and the file type is taken from its target, so a link to a regular file
  // is read like one.
  std::filesystem::create_symlink(Write("target.desktop", "[Desktop Entry]\nName=Linked\n"), link);
  EXPECT_EQ(ReadDesktopEntryName(link), "Linked");
}

}  // namespace
}  // namespace velmora::platform
