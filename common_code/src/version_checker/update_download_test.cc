// The package download and the update dialogs' flow against a fake download
// host, with a recording stand-in for xdg-open.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/version_checker/update_download.h"
#include "common_code/src/version_checker/update_flow.h"
#include "common_code/src/version_checker/update_test_util.h"
#include "tests/support/fake_update_host/fake_update_host.h"
#include "tests/support/fake_update_host/recording_opener.h"

namespace velmora::updates {
namespace {

using testing::UiLoop;
namespace fs = std::filesystem;

// Fills n bytes with a pattern that depends on position: byte i is the letter at index (i * 7) %
// 26, giving a, h, o, v, c and so on. Since 7 and 26 share no factor, neighbouring bytes always
// differ and the pattern repeats only every 26 bytes, so a shifted or truncated copy can be told
// from the original.
std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// Returns the digest as lowercase hex, high nibble first, so a byte 0xAF becomes "af" and the 32
// bytes of SHA-256 become 64 characters. The length comes from n, which EVP_Digest sets; the
// buffer is merely big enough for the largest digest.
std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Names without their folder, in whatever order the directory gives them. The error_code overload
// makes a missing folder read as an empty list, so a check for "no files" also holds when a
// download failed before the folder existed.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  return out;
}

// One download's outcome as its callbacks report it.
struct Outcome {
  // One entry for each progress callback, in arrival order, so tests can look at the first, the
  // last and the steps between.
  std::vector<DownloadProgress> progress;
  std::optional<std::string> path;
  std::optional<std::pair<DownloadFailure, std::string>> failure;
  // Progress alone doesn't end a download; a saved path or a failure does. Waiting on both keeps a
  // test from running into the timeout when the result is not the one it expects.
  bool ended() const { return path || failure; }
};

class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.running()); }

  // The callbacks write into `out` by reference, so `out` must outlive the returned download. The
  // caller also has to keep the returned pointer: dropping it abandons the transfer, which the
  // midway test uses on purpose.
  std::unique_ptr<UpdateDownload> Start(DownloadRequest request, Outcome& out) {
    // A request that names its own folder keeps it; the case whose folder is really a file depends
    // on that.
    if (request.folder.empty()) request.folder = folder();
    return UpdateDownload::start(
        std::move(request), loop_.poster(),
        {.onProgress = [&out](const DownloadProgress& p) { out.progress.push_back(p); },
         .onComplete = [&out](const std::string& path) { out.path = path; },
         .onFailed = [&out](DownloadFailure kind,
                            const std::string& message) { out.failure.emplace(kind, message); }});
  }
  // Starts a download and pumps the loop until it ends. `download` is declared after `out` and so
  // is destroyed first, which keeps the callbacks' reference valid. A timeout is only an EXPECT
  // here: the outcome then comes back with neither path nor failure, and the caller's own
  // assertion stops the test.
  Outcome Run(DownloadRequest request) {
    Outcome out;
    auto download = Start(std::move(request), out);
    EXPECT_TRUE(loop_.pumpUntil([&] { return out.ended(); }));
    return out;
  }
  std::string folder() const { return dir_.File("Downloads"); }

  test::TempDir dir_;
  test::FakeUpdateHost host_;
  UiLoop loop_;
};

TEST_F(UpdateDownloadTest, SavesAVerifiedPackageUnderItsFixedName) {
  const std::string body = Body(300 * 1000);
  // The address's own file name is never used.
  host_.SetPackage("/dl/run-me.sh", {.body = body});
  // The request states both checksum and size, so the reply has to match on both before a path is
  // reported.
  Outcome out = Run({.url = host_.Url("/dl/run-me.sh"),
                     .version = "2.0.0",
                     .sha256 = Sha256(body),
                     .size = body.size()});
  ASSERT_TRUE(out.path) << (out.failure ? out.failure->second : "");
  EXPECT_EQ(*out.path, folder() + "/velmora_2.0.0_amd64.deb");
  EXPECT_EQ(test::ReadFile(*out.path), body);
  // Comparing the whole listing, not just looking for the package, also proves that no temporary
  // or partial file is left beside it.
  EXPECT_EQ(Files(folder()), std::vector<std::string>{"velmora_2.0.0_amd64.deb"});
  ASSERT_FALSE(out.progress.empty());
  EXPECT_EQ(out.progress.back().total, body.size());
  // Starts at 1 because each entry is compared with the one before it; equal neighbours are
  // allowed, a step back is not.
  for (size_t i = 1; i < out.progress.size(); ++i)
    EXPECT_GE(out.progress[i].received, out.progress[i - 1].received);
}

TEST_F(UpdateDownloadTest, WithoutALengthProgressIsFullFromTheFirstChunk) {
  const std::string body = Body(50 * 1000);
  // A chunked reply carries no Content-Length, and the request below gives no size either, so
  // nothing tells the download its total.
  host_.SetPackage("/p.deb", {.body = body, .chunked = true});
  Outcome out = Run({.url = host_.Url("/p.deb"), .version = "2.0.0", .sha256 = Sha256(body)});
  ASSERT_TRUE(out.path);
  ASSERT_FALSE(out.progress.empty());
  EXPECT_EQ(out.progress.front().total, 0u);
  EXPECT_DOUBLE_EQ(out.progress.front().fraction, 1.0);
}

TEST_F(UpdateDownloadTest, DiscardsAndReportsWhatIsNotTheAnnouncedPackage) {
  const std::string body = Body(20 * 1000);
  // Same length as `body` but shifted by one: 20001 bytes minus the first leave 20000, starting
  // with "h" instead of "a". No length check can catch it, which leaves the checksum as the only
  // difference.
  const std::string other = Body(20 * 1000 + 1).substr(1);
  struct Case {
    std::string name;
    test::FakeUpdateHost::Package package;
    // An empty checksum or size stands for a feed that doesn't give one, so that a case fails for
    // the reason it names and not for another.
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::string says;
  };
  // With a body of 20000 bytes, the cases announce 40000 by header, or have the feed expect 20010
  // or 19990. The chunked variants leave out the header, so the mismatch shows only while reading
  // or at the end. Status 206 is refused although it is a success code, since it stands for a part
  // of the file.
  const std::vector<Case> cases = {
      {"not found", {.body = "no such file", .status = 404}, {}, {}, "status 404"},
      {"server error, empty", {.body = "", .status = 500}, {}, {}, "status 500"},
      {"partial content", {.body = body, .status = 206}, {}, {}, "status 206"},
      {"shorter than its Content-Length", {.body = body, .announced_length = body.size() * 2}, {}, {},
       "ended after"},
      {"checksum differs", {.body = other}, Sha256(body), {}, "checksum"},
      {"Content-Length differs from the feed", {.body = body}, {}, body.size() + 10, "announced"},
      {"longer than the feed says, no length", {.body = body, .chunked = true}, {}, body.size() - 10,
       "longer"},
      {"shorter than the feed says, no length", {.body = body, .chunked = true}, {}, body.size() + 10,
       "announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.SetPackage("/p.deb", c.package);
    Outcome out = Run({.url = host_.Url("/p.deb"), .version = "2.0.0", .sha256 = c.sha256,
                       .size = c.size});
    EXPECT_FALSE(out.path);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->first, DownloadFailure::kReception);
    // Matches only a fragment, enough to tell which check refused the reply; the full message is
    // printed on a mismatch.
    EXPECT_NE(out.failure->second.find(c.says), std::string::npos) << out.failure->second;
    // Neither a partial file nor the final name may remain once Run has returned.
    EXPECT_TRUE(Files(folder()).empty());
  }
}

// Without a size from the feed a reply is read only up to a ceiling, with a
// length or without, and nothing of it stays on disk.
TEST_F(UpdateDownloadTest, WithoutASizeFromTheFeedAReplyEndsAtTheCeiling) {
  const std::string body = Body(20 * 1000);
  struct Case {
    std::string name;
    test::FakeUpdateHost::Package package;
    // The limit is inclusive: 20000 bytes against a ceiling of 10000 fail, while 20000 against
    // 20000 are saved. When the server states a length the refusal quotes it; without one, the
    // overrun shows only from the bytes read.
    std::uint64_t ceiling;
    std::string says;  // empty: saved
  } cases[] = {
      {"no length, longer", {.body = body, .chunked = true}, 10 * 1000, "longer than the 10000 bytes"},
      {"a length above it", {.body = body}, 10 * 1000, "the server announced 20000 bytes, more than the 10000"},
      {"exactly the ceiling", {.body = body, .chunked = true}, body.size(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.SetPackage("/p.deb", c.package);
    Outcome out = Run({.url = host_.Url("/p.deb"), .version = "2.0.0", .ceiling = c.ceiling});
    if (c.says.empty()) {
      ASSERT_TRUE(out.path) << (out.failure ? out.failure->second : "");
      EXPECT_EQ(test::ReadFile(*out.path), body);
      // The failing cases expect an empty folder, so a saved package must go before another case
      // can run.
      fs::remove(*out.path);
      continue;
    }
    EXPECT_FALSE(out.path);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->first, DownloadFailure::kReception);
    EXPECT_NE(out.failure->second.find(c.says), std::string::npos) << out.failure->second;
    EXPECT_TRUE(Files(folder()).empty());
  }
}

TEST_F(UpdateDownloadTest, FailsToStartWithoutAUsableAddressOrFolder) {
  test::WriteFile(dir_.File("a-file"), "x");
  struct Case {
    std::string name;
    DownloadRequest request;
  };
  // Each of these has to fail as kStart, before a reply is received. The loopback address passes
  // the address rule, so that case fails on connecting instead. The version "../2.0.0" would put a
  // slash into the file name, giving "velmora_../2.0.0_amd64.deb".
  const std::vector<Case> cases = {
      {"no address", {.url = "", .version = "2.0.0"}},
      {"plain http off loopback", {.url = "http://download.velmora.com/p.deb", .version = "2.0.0"}},
      {"another scheme", {.url = "file:///etc/passwd", .version = "2.0.0"}},
      {"nobody listens",
       {.url = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/p.deb", .version = "2.0.0"}},
      {"version with a path", {.url = host_.Url("/p.deb"), .version = "../2.0.0"}},
      {"folder is a file", {.url = host_.Url("/p.deb"), .version = "2.0.0", .folder = dir_.File("a-file")}},
  };
  // A real package is served so that the version and folder cases can't fail merely because
  // nothing was there to fetch.
  host_.SetPackage("/p.deb", {.body = "x"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Run(c.request);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->first, DownloadFailure::kStart) << out.failure->second;
  }
  EXPECT_TRUE(Files(folder()).empty());
}

TEST_F(UpdateDownloadTest, DroppedMidwayRemovesThePartialFileAndReportsNothing) {
  const std::string body = Body(100 * 1000);
  // The host pauses after 40000 of the 100000 bytes, which pins the transfer in the middle while
  // the test drops it.
  host_.SetPackage("/p.deb", {.body = body, .hold_after = 40 * 1000});
  Outcome out;
  auto download = Start({.url = host_.Url("/p.deb"), .version = "2.0.0"}, out);
  ASSERT_TRUE(host_.WaitForHold(std::chrono::seconds(10)));
  ASSERT_TRUE(loop_.pumpUntil([&] { return !out.progress.empty(); }));
  // Dropped while the host still holds the reply, so the download cannot have completed first.
  download.reset();
  host_.ReleaseHold();
  // Polled rather than checked once, because the file need not be gone at the moment reset
  // returns.
  EXPECT_TRUE(test::WaitUntil([&] { return Files(folder()).empty(); }));
  // Runs whatever was posted before or during the drop; without this a late callback would stay
  // queued and the check below would pass unseen.
  loop_.executor().runUntilIdle();
  EXPECT_FALSE(out.ended());
}

// The dialogs' flow, from the offer to the installer.
class UpdateFlowTest : public UpdateDownloadTest {
 protected:
  // Built on first use and then reused, with quit and snack bars recorded instead of acted on.
  // openPackage keeps its default, so install() goes through the real OpenPackage to the recording
  // opener.
  UpdateFlow& Flow() {
    if (!flow_) {
      flow_ = std::make_unique<UpdateFlow>(UpdateFlow::Options{
          .poster = loop_.poster(),
          .quit = [this](int code) { quit_ = code; },
          .folder = folder()});
      flow_->setOnSnackBar([this](const std::string& text) { snacks_.push_back(text); });
    }
    return *flow_;
  }
  UpdateOffer Offer(bool forced, const std::string& path = "/p.deb") {
    return {.forced = forced, .version = "2.0.0", .url = host_.Url(path)};
  }

  // Members of this class are destroyed before those of the base, so the flow goes while the loop
  // its poster points to still exists.
  std::unique_ptr<UpdateFlow> flow_;
  // Empty until quit is called, then the exit code; this tells "never quit" from "quit with 0".
  std::optional<int> quit_;
  std::vector<std::string> snacks_;
};

TEST_F(UpdateFlowTest, DownloadShowsProgressThenOpensTheInstallerAndQuits) {
  test::RecordingOpener opener;
  const std::string body = Body(200 * 1000);
  // Holding at 100000 of 200000 bytes keeps the progress still at exactly one half, so the texts
  // "50%" and "100.0 kB of 200.0 kB" can be compared without a race.
  host_.SetPackage("/p.deb", {.body = body, .hold_after = 100 * 1000});
  auto& flow = Flow();
  flow.offer(Offer(false));
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kOffer);
  EXPECT_EQ(flow.offerText(), "A new version is available. Would you like to update now?");
  EXPECT_TRUE(flow.laterVisible());
  EXPECT_FALSE(flow.closeAppVisible());

  flow.updateNow();
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kProgress);
  EXPECT_EQ(flow.percentText(), "0%");
  EXPECT_FALSE(flow.dismissable());
  // Dismissing is ignored while the download runs.
  flow.dismiss();
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kProgress);

  ASSERT_TRUE(host_.WaitForHold(std::chrono::seconds(10)));
  ASSERT_TRUE(loop_.pumpUntil([&] { return flow.progress() >= 0.5; }));
  EXPECT_EQ(flow.percentText(), "50%");
  EXPECT_EQ(flow.bytesText(), "100.0 kB of 200.0 kB");
  host_.ReleaseHold();
  ASSERT_TRUE(loop_.pumpUntil([&] { return flow.dialog() == UpdateFlow::Dialog::kComplete; }));
  EXPECT_EQ(flow.percentText(), "100%");
  EXPECT_FALSE(opener.called());
  EXPECT_FALSE(quit_);

  flow.install();
  // The opener's call is waited for, but quit_ and the dialog are already set when install()
  // returns.
  auto args = opener.WaitForCall();
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{folder() + "/velmora_2.0.0_amd64.deb"});
  EXPECT_EQ(quit_, 0);
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kNone);
  EXPECT_TRUE(snacks_.empty());
}

TEST_F(UpdateFlowTest, AForcedOfferCannotBePutAside) {
  host_.SetPackage("/gone.deb", {.body = "", .status = 404});
  auto& flow = Flow();
  flow.offer(Offer(true, "/gone.deb"));
  EXPECT_EQ(flow.offerText(), "A new version is available. Please update the app to continue.");
  EXPECT_FALSE(flow.laterVisible());
  EXPECT_TRUE(flow.closeAppVisible());
  EXPECT_FALSE(flow.dismissable());
  flow.dismiss();
  flow.later();
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kOffer);

  // A failed download brings the forced offer back.
  flow.updateNow();
  // Waiting for the snack bar is enough for the dialog check too, since the flow changes the
  // dialog before it sends the message.
  ASSERT_TRUE(loop_.pumpUntil([&] { return !snacks_.empty(); }));
  EXPECT_EQ(snacks_, std::vector<std::string>{"Download failed: the server answered with status 404"});
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kOffer);
  EXPECT_FALSE(quit_);
  flow.closeApp();
  EXPECT_EQ(quit_, 0);
}

TEST_F(UpdateFlowTest, AnOrdinaryOfferClosesAndFailuresShowTheirSnackBar) {
  auto& flow = Flow();
  flow.offer(Offer(false));
  flow.dismiss();
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kNone);
  flow.offer(Offer(false));
  flow.later();
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kNone);

  // An empty address fails at the start, so the text begins with "Error: " instead of "Download
  // failed: ", and an ordinary offer is not brought back.
  flow.offer({.forced = false, .version = "2.0.0", .url = ""});
  flow.updateNow();
  ASSERT_TRUE(loop_.pumpUntil([&] { return !snacks_.empty(); }));
  EXPECT_EQ(snacks_.back(), "Error: the update feed gives no package address");
  EXPECT_EQ(flow.dialog(), UpdateFlow::Dialog::kNone);
  EXPECT_FALSE(quit_);
}

// Covers both sides of the first unit change and the rounding: 12345678 / 1e6 is 12.345678, shown
// as 12.3.
TEST(FormatBytes, Units) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(999), "999 B");
  EXPECT_EQ(FormatBytes(1500), "1.5 kB");
  EXPECT_EQ(FormatBytes(12345678), "12.3 MB");
}

}  // namespace
}  // namespace velmora::updates
