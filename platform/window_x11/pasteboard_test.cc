// The X11 clipboard against xclip on a private Xvfb display, and the PNG
// check that guards image writes.
#include "platform/window_x11/pasteboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace window_x11 {
namespace {

using namespace std::chrono_literals;
using velmora::test::MakeTestPng;
using velmora::test::WaitForPaste;
using velmora::test::WaitUntil;
using velmora::test::XclipCopy;
using velmora::test::XclipPaste;

TEST(PasteboardImageTest, AcceptsOnlyWellFormedPng) {
  const std::string png = MakeTestPng(4, 3);
  std::string bad_crc = png;
  bad_crc[bad_crc.size() - 20] ^= 1;  // inside IDAT
  std::string huge_length = png;
  huge_length[8] = '\x7f';  // IHDR length
  // The cases fail at different points. The bare signature has no chunk to walk, the cut file
  // leaves 11 bytes for a 12-byte IEND, and the extra byte makes the end of IEND differ from the
  // size. Removing 12 bytes takes IEND away whole, so the walk runs out without it.
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"valid", png, true},
      {"empty", "", false},
      {"signature only", png.substr(0, 8), false},
      {"truncated", png.substr(0, png.size() - 1), false},
      {"trailing byte", png + "x", false},
      {"no end chunk", png.substr(0, png.size() - 12), false},
      {"bad checksum", bad_crc, false},
      {"length past the end", huge_length, false},
      {"not a png", std::string("GIF89a") + std::string(40, '\0'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasteboardImage::FromPNGData(c.bytes).has_value(), c.ok) << c.name;
  }
}

// Each test has its own X server and its own clipboard object. General() keeps only a weak
// pointer, so when one test's fixture goes, the next test gets a new connection to its own
// display.
class X11PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmora::test::HaveProgram("xclip"));
    ASSERT_TRUE(display_.ok()) << display_.error();
    // Set before General(), since the clipboard opens the display named by this variable when it
    // is built.
    setenv("DISPLAY", display_.display().c_str(), 1);
    pasteboard_ = Pasteboard::General();
  }
  // The count moves when the pasteboard thread handles a notification, some time after the other
  // program has copied, so the test polls for it.
  bool WaitForChange(int64_t from) {
    return WaitUntil([&] { return pasteboard_->ChangeCount() > from; }, 10s);
  }

  velmora::test::XvfbDisplay display_;
  // Declared after display_ and so destroyed before it: the connection closes while the X server
  // still runs.
  std::shared_ptr<Pasteboard> pasteboard_;
};

TEST_F(X11PasteboardTest, ReadsTextAndLatin1StringCopiedByAnotherProgram) {
  const struct {
    const char* target;
    std::string copied;
    std::string read;
  } cases[] = {
      {"UTF8_STRING", "h\xC3\xA9llo \xE2\x82\xAC", "h\xC3\xA9llo \xE2\x82\xAC"},
      // A program that offers only STRING: Latin-1, read as UTF-8.
      {"STRING", "caf\xE9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const int64_t before = pasteboard_->ChangeCount();
    XclipCopy copy(display_.display(), c.copied, c.target);
    // The last case's copy going away is a change too: wait for this copy's
    // text to be offered.
    ASSERT_TRUE(WaitUntil([&] {
      return pasteboard_->ChangeCount() > before && !pasteboard_->Types().empty();
    }, 10s)) << c.target;
    EXPECT_EQ(pasteboard_->Types(), std::vector<PasteboardType>{PasteboardType::kString});
    EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), c.read) << c.target;
    // The owner offers text, so a PNG request must give null whether it is refused or answered
    // with another type.
    EXPECT_EQ(pasteboard_->DataForType(PasteboardType::kPNG), std::nullopt);
  }
}

TEST_F(X11PasteboardTest, WrittenTextIsServedAndMovesTheCountOnlyOnce) {
  const int64_t cleared = pasteboard_->ClearContents();
  ASSERT_TRUE(pasteboard_->SetString("from the peer \xE2\x9C\x93"));
  // One step for the write itself. Were our own ownership notification counted as well, this would
  // read cleared + 2.
  EXPECT_EQ(pasteboard_->ChangeCount(), cleared + 1);
  EXPECT_TRUE(WaitForPaste(display_.display(), "from the peer \xE2\x9C\x93"));
  // ASCII text is offered as STRING as well.
  ASSERT_TRUE(pasteboard_->SetString("plain"));
  EXPECT_EQ(XclipPaste(display_.display(), "STRING"), "plain");
  EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), "plain");
  // Taking the selection ourselves and being read are not changes.
  std::this_thread::sleep_for(200ms);
  // Two writes since the clear make two steps. The pause gives late notifications time to arrive,
  // so an extra count would show here.
  EXPECT_EQ(pasteboard_->ChangeCount(), cleared + 2);

  // Another program takes it over: one change, and its content is read.
  XclipCopy copy(display_.display(), "theirs");
  ASSERT_TRUE(WaitForChange(cleared + 2));
  // Shows that losing the selection dropped our own "plain"; otherwise the read would still be
  // answered from memory.
  EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), "theirs");
}

TEST_F(X11PasteboardTest, LargeImagesTravelIncrementallyBothWays) {
  // Several megabytes: above xclip's piece size and ours.
  const std::string theirs = MakeTestPng(1200, 1000, 7);
  // 3 MiB is twelve times the 256 KiB piece, so neither direction can finish in a single property
  // write.
  ASSERT_GT(theirs.size(), 3u * 1024 * 1024);
  {
    const int64_t before = pasteboard_->ChangeCount();
    XclipCopy copy(display_.display(), theirs, "image/png");
    ASSERT_TRUE(WaitForChange(before));
    EXPECT_EQ(pasteboard_->Types(), std::vector<PasteboardType>{PasteboardType::kPNG});
    const auto read = pasteboard_->DataForType(PasteboardType::kPNG);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == theirs) << read->size() << " of " << theirs.size();
  }
  const std::string ours = MakeTestPng(1100, 1000, 8);
  auto image = PasteboardImage::FromPNGData(ours);
  ASSERT_TRUE(image.has_value());
  pasteboard_->ClearContents();
  ASSERT_TRUE(pasteboard_->WriteImage(*image));
  const auto pasted = XclipPaste(display_.display(), "image/png");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_TRUE(*pasted == ours) << pasted->size() << " of " << ours.size();
  // While an image is served, a text target is refused, and xclip reports nothing instead of image
  // bytes.
  EXPECT_EQ(XclipPaste(display_.display(), "UTF8_STRING"), std::nullopt);
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersTimesOut) {
  int64_t before = pasteboard_->ChangeCount();
  velmora::test::SilentSelectionOwner silent(display_.display());
  ASSERT_TRUE(silent.ok());
  ASSERT_TRUE(WaitForChange(before));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pasteboard_->Types().empty());
  // Types makes one conversion, which is given up after about a second; the 5 s bound leaves room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Afterwards the clipboard works as before.
  before = pasteboard_->ChangeCount();
  XclipCopy copy(display_.display(), "after");
  ASSERT_TRUE(WaitForChange(before));
  EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), "after");
}

}  // namespace
}  // namespace window_x11
