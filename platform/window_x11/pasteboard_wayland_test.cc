// The Wayland clipboard against a real headless compositor, with
// wl-clipboard as the other program; and its refusals against a recorder.
#include "platform/window_x11/pasteboard_wayland.h"

#include <gtest/gtest.h>

#include "platform/wayland/fake_remote_desktop_session.h"
#include "platform/wayland/remote_desktop_session.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"

namespace window_x11 {
namespace {

using namespace std::chrono_literals;
using velmora::test::WaitUntil;

// Checks the pasteboard from both sides of its session. The fixture's tests let separate client
// programs copy and paste through a compositor, while the later tests set a fake session's content
// and call its recorded handlers directly. What another program copies arrives through the
// owner-changed handler, so those tests poll with WaitUntil before they read. The pasteboard's own
// writes are stored and counted when the call returns and are checked at once.
class WaylandPasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
    compositor_.UseInThisProcess();
    std::string error;
    session_ = wayland::CreateGnomeSession(wayland::SessionOptions{}, &error);
    ASSERT_TRUE(session_) << error;
    // Without this the pasteboard would drop the session and refuse each write, hiding the real
    // cause. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(session_->ClipboardAvailable());
    pasteboard_ = CreateWaylandPasteboard(session_);
  }

  // Members are destroyed in reverse order: the pasteboard first, which unhooks its handlers from
  // a live session, then the session and the compositor, and the saved environment last.
  velmora::test::SavedEnvironment saved_{velmora::test::HeadlessCompositor::EnvNames()};
  velmora::test::HeadlessCompositor compositor_;
  std::shared_ptr<wayland::RemoteDesktopSession> session_;
  std::shared_ptr<Pasteboard> pasteboard_;
};

TEST_F(WaylandPasteboardTest, TextCopiedByAnotherProgramIsReadAndCounted) {
  const int64_t before = pasteboard_->ChangeCount();
  const std::string text = "grüße from wayland \xF0\x9F\x8E\xAE";
  auto copy = velmora::test::WaylandCopy(compositor_, text, "text/plain;charset=utf-8");
  // The handler stores the offer and raises the count under one lock, so once a type shows, the
  // count has moved too.
  ASSERT_TRUE(WaitUntil([&] { return !pasteboard_->Types().empty(); }, 10s));
  EXPECT_GT(pasteboard_->ChangeCount(), before);
  EXPECT_EQ(pasteboard_->Types(), std::vector<PasteboardType>{PasteboardType::kString});
  const int64_t seen = pasteboard_->ChangeCount();
  EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), text);
  EXPECT_EQ(pasteboard_->DataForType(PasteboardType::kPNG), std::nullopt);
  // Reading does not count as a change.
  EXPECT_EQ(pasteboard_->ChangeCount(), seen);
}

TEST_F(WaylandPasteboardTest, WrittenTextIsPastedElsewhereAndCountedOnce) {
  const int64_t before = pasteboard_->ChangeCount();
  ASSERT_TRUE(pasteboard_->SetString("from the viewer ✓"));
  EXPECT_EQ(velmora::test::WaylandPaste(compositor_, "text/plain;charset=utf-8"),
            "from the viewer ✓");
  // Pasted twice: served every time.
  EXPECT_EQ(velmora::test::WaylandPaste(compositor_, "text/plain"), "from the viewer ✓");
  // The write adds one itself; the session's notice of our own selection returns before counting,
  // and serving a paste changes nothing.
  EXPECT_EQ(pasteboard_->ChangeCount(), before + 1);
  EXPECT_EQ(pasteboard_->StringForType(PasteboardType::kString), "from the viewer ✓");

  // Another program copies: ours is no longer what the clipboard holds.
  auto copy = velmora::test::WaylandCopy(compositor_, "theirs", "text/plain;charset=utf-8");
  // Waits for the text, since Types() already reports a string for our own copy and would end the
  // wait at once.
  ASSERT_TRUE(WaitUntil(
      [&] { return pasteboard_->StringForType(PasteboardType::kString) == "theirs"; }, 10s));
  EXPECT_GE(pasteboard_->ChangeCount(), before + 2);
}

TEST_F(WaylandPasteboardTest, ImagesTravelBothWays) {
  // Larger than a pipe holds: handed over in many writes.
  const std::string png = velmora::test::MakeTestPng(600, 400, 7);
  // Keeps the premise true: a default Linux pipe holds 65536 bytes, so this image needs more than
  // seven fillings.
  ASSERT_GT(png.size(), 500000u);
  auto image = PasteboardImage::FromPNGData(png);
  ASSERT_TRUE(image);
  ASSERT_TRUE(pasteboard_->WriteImage(*image));
  EXPECT_EQ(pasteboard_->Types(), std::vector<PasteboardType>{PasteboardType::kPNG});
  EXPECT_EQ(velmora::test::WaylandClipboardTypes(compositor_),
            std::vector<std::string>{"image/png"});
  const auto pasted = velmora::test::WaylandPaste(compositor_, "image/png");
  ASSERT_TRUE(pasted);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the image bytes.
  EXPECT_TRUE(*pasted == png) << pasted->size() << " bytes of " << png.size();

  const int64_t before = pasteboard_->ChangeCount();
  const std::string theirs = velmora::test::MakeTestPng(300, 200, 9);
  auto copy = velmora::test::WaylandCopy(compositor_, theirs, "image/png");
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Our own image already makes Types() report PNG, so only a moved count shows that the
        // other program's image has replaced it.
        return pasteboard_->ChangeCount() != before &&
               pasteboard_->Types() == std::vector<PasteboardType>{PasteboardType::kPNG};
      },
      10s));
  const auto read = pasteboard_->DataForType(PasteboardType::kPNG);
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == theirs) << read->size() << " bytes of " << theirs.size();
}

TEST_F(WaylandPasteboardTest, AClearedClipboardServesNothing) {
  ASSERT_TRUE(pasteboard_->SetString("gone soon"));
  const int64_t count = pasteboard_->ClearContents();
  EXPECT_EQ(pasteboard_->ChangeCount(), count);
  EXPECT_TRUE(pasteboard_->Types().empty());
  // The transfer handler finds nothing stored and returns nothing. A failed paste and an empty one
  // both pass.
  EXPECT_EQ(velmora::test::WaylandPaste(compositor_, "text/plain;charset=utf-8").value_or(""), "");
}

// --- Against a recorder of the session's calls.

TEST(WaylandPasteboardRefusalTest, WithoutTheServicesClipboardNothingIsReadOrWritten) {
  auto session = std::make_shared<wayland::FakeRemoteDesktopSession>();
  session->clipboard_available = false;
  session->content = {{wayland::kMimeTextUtf8, "hidden"}};
  auto pasteboard = CreateWaylandPasteboard(session);
  EXPECT_FALSE(pasteboard->SetString("x"));
  EXPECT_FALSE(pasteboard->WriteImage(*PasteboardImage::FromPNGData(velmora::test::MakeTestPng(2, 2))));
  EXPECT_TRUE(pasteboard->Types().empty());
  EXPECT_EQ(pasteboard->StringForType(PasteboardType::kString), std::nullopt);
  EXPECT_EQ(pasteboard->ChangeCount(), 0);
  EXPECT_TRUE(session->announced.empty());
  // The constructor keeps no session when the clipboard is unavailable, so it installs no
  // handlers.
  EXPECT_FALSE(session->owner_changed);

  EXPECT_FALSE(CreateWaylandPasteboard(nullptr)->SetString("x"));
}

TEST(WaylandPasteboardRefusalTest, AnImageThatIsNoPngIsNotHandedOn) {
  auto session = std::make_shared<wayland::FakeRemoteDesktopSession>();
  const std::string png = velmora::test::MakeTestPng(4, 4);
  // A PNG ends with a 12-byte IEND chunk. Losing 5 bytes leaves the signature intact, so only a
  // check of the whole image refuses it. In the text, 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29
  // = 0xA9.
  session->content = {{wayland::kMimePng, png.substr(0, png.size() - 5)},
                      {"STRING", "caf\xE9"}};
  auto pasteboard = CreateWaylandPasteboard(session);
  ASSERT_TRUE(session->owner_changed);
  session->owner_changed({wayland::kMimePng, "STRING"}, false);
  EXPECT_EQ(pasteboard->ChangeCount(), 1);
  EXPECT_EQ(pasteboard->DataForType(PasteboardType::kPNG), std::nullopt);
  // STRING is Latin-1.
  EXPECT_EQ(pasteboard->StringForType(PasteboardType::kString), "caf\xC3\xA9");
  // A handler of the session that outlives the pasteboard does nothing.
  auto owner_changed = session->owner_changed;
  // Copied before the reset, because the destructor clears the session's handlers. The copies hold
  // only a weak pointer to the state, which expires with the pasteboard.
  auto transfer = session->transfer;
  pasteboard.reset();
  owner_changed({"text/plain"}, false);
  EXPECT_EQ(transfer ? transfer(wayland::kMimeTextUtf8) : std::nullopt, std::nullopt);
}

TEST(PasteboardGeneralTest, AnInstalledClipboardIsTheGeneralOneUntilCleared) {
  // No session is needed, as only the pointer's identity is compared.
  auto installed = CreateWaylandPasteboard(nullptr);
  Pasteboard::SetGeneral(installed);
  EXPECT_EQ(Pasteboard::General(), installed);
  Pasteboard::SetGeneral(nullptr);
  EXPECT_NE(Pasteboard::General(), installed);
}

}  // namespace
}  // namespace window_x11
