/*
 * Tests the remoting core, host and viewer role alike, by driving its public callbacks and
 * checking the log lines, calls and messages that come out. A fixture makes a journal that is both
 * the default spdlog sink and the record the fakes write to, so the order of core and fake actions
 * can be compared. A fake parts factory hands the core its overlay, dialog, launcher, injectors,
 * capture and signaling channel, and keeps raw pointers for the tests to look through. The
 * switches of that factory have to be set before the core is made. Much of the core's work runs on
 * its signaling thread, so tests wait for a journal line or a counter, or make a blocking call on
 * that thread, before they check.
 */
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/window_x11/fake_workspace.h"
#include "remoting/remoting_factory.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"
#include "remoting/src/remoting_impl/signaling_channel/fake_signaling_channel.h"
#include "remoting/src/remoting_impl/signaling_channel/mqtt_signaling_channel.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "rtc_base/event.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/common/test_common.h"

using velmora::test::WaitUntil;

namespace remoting {
namespace {

using namespace std::chrono_literals;

// Everything logged, in order; shared by the fakes to record their calls.
class Journal : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex the sink base class holds while it logs, so notes from the fakes and lines
  // from the core end up in one common order, whatever thread they come from.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy, so a caller can search or count while other threads keep logging. It is a
  // snapshot: a test that needs a later line must call again, usually inside WaitUntil.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Matches the whole line, not a part of it. A message with a changed number or suffix counts as
  // absent.
  bool Has(const std::string& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Position of the first line equal to `line`, or -1.
  int IndexOf(const std::string& line) {
    auto lines = Lines();
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }

 protected:
  // The base class calls this with mutex_ already held. Locking it here again would deadlock,
  // since std::mutex is not recursive. The bare payload is stored, without time or level, so tests
  // can compare the message text exactly.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  // Guarded by mutex_ of the base class.
  std::vector<std::string> lines_;
};

// Hands back a fixed list of arguments in place of a real source. The list is not checked here, so
// too short a list reaches the core as it is.
class FakeArgsReader : public ArgsReaderBase {
 public:
  explicit FakeArgsReader(std::vector<std::string> items) : items_(std::move(items)) {}
  std::vector<std::string> ReadArgs() override { return items_; }

 private:
  std::vector<std::string> items_;
};

// Records each connecting screen the core asks for instead of drawing it. The core may change the
// screen from its signaling thread while the test reads, hence the lock.
class FakeOverlay : public ImGuiRendererBase {
 public:
  struct State {
    std::string status, button;
    bool in_progress, visible;
  };
  void SetGuiObserver(GuiObserver* observer) override {}
  void SetAppId(const std::string& app_id) override {}
  void SetConnectingState(const std::string& status, const std::string& button, bool in_progress,
                          bool visible) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back({status, button, in_progress, visible});
  }
  void SetDataChannel(std::weak_ptr<DataChannelProxy>) override {}
  // Consumes no message, which is what lets the factory test expect false from the core's own
  // HandleWindowMessage.
  bool HandleWindowMessage(const WindowMessage&) override { return false; }
  // A copy taken under the lock. The last entry is the screen now showing; the list is empty until
  // the core sets a first one.
  std::vector<State> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  // Looks through the whole history, so a status counts even if a later one has replaced it. Tests
  // that care about the current screen use States().back() instead.
  bool Showed(const std::string& status) {
    for (const auto& st : States()) {
      if (st.status == status) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<State> states_;
};

// Stands in for the question to the host's user. Nothing is answered until the test calls Answer,
// so a test can check what the core does while it waits.
class FakeDialog : public AttendedDialogBase {
 public:
  explicit FakeDialog(std::function<void()> on_show, std::shared_ptr<Journal> journal)
      : on_show_(std::move(on_show)), journal_(std::move(journal)) {}
  // The note comes before the hook, so a test can see that the dialog was asked for even while a
  // slow hook is still running. The hook runs on the thread that shows the dialog and holds it up
  // until it returns.
  void ShowDialog(const std::string& member_name) override {
    journal_->Note("dialog for " + member_name);
    if (on_show_) on_show_();
  }
  // Passes the decision straight to the observer on the caller's thread, so whatever the core does
  // within that callback is done when this returns. An observer must have been set before.
  void Answer(bool allowed) { observer()->OnAttendedDialogResult(allowed); }

 private:
  std::function<void()> on_show_;
  std::shared_ptr<Journal> journal_;
};

// Factory the core gets its parts from. Tests set the fields before MakeCore, since a part takes
// its settings when it is created, and reach the created fakes through the raw pointers
// afterwards.
class FakeParts : public RemotingParts {
 public:
  std::shared_ptr<Journal> journal;
  // No value and an empty list are different cases: without a value the core gets no reader at
  // all, with an empty list it gets a reader that returns nothing.
  std::optional<std::vector<std::string>> args;  // no reader when empty
  bool with_channel = true;
  std::string throw_on_connect;
  // This pointer and the four after it stay null until the matching Create method has run, and
  // dangle once the core has been destroyed. Read them before core.reset().
  testing::FakeSignalingChannel* channel = nullptr;  // owned by the core
  FakeOverlay* overlay = nullptr;
  FakeDialog* dialog = nullptr;
  testing::FakeCursorCapture* cursor = nullptr;
  testing::FakeMouseInjector* mouse = nullptr;
  // Shared with the core and made up front, so it can be read at any time in a test, unlike the
  // parts the core owns alone.
  std::shared_ptr<testing::FakeVideoCapture> capture = std::make_shared<testing::FakeVideoCapture>();
  // Copied into the dialog when that is created; changing it later has no effect on an existing
  // dialog.
  std::function<void()> dialog_show;
  // Set: the real broker client in place of the fake channel.
  bool broker_channel = false;
  // Set: the real launcher, opening through this recording workspace.
  std::shared_ptr<window_x11::FakeWorkspace> workspace;

  std::unique_ptr<ImGuiRendererBase> CreateOverlay(const std::string&) override {
    auto o = std::make_unique<FakeOverlay>();
    // The pointer is taken before ownership moves to the caller; the object itself stays where it
    // is.
    overlay = o.get();
    return o;
  }
  std::unique_ptr<AttendedDialogBase> CreateAttendedDialog() override {
    auto d = std::make_unique<FakeDialog>(dialog_show, journal);
    dialog = d.get();
    return d;
  }
  std::unique_ptr<AppLauncherBase> CreateAppLauncher() override {
    // Picks the launcher per test: with a workspace set, launching runs through the real launcher
    // and shows up in the workspace's calls; otherwise it shows up as a "launch ..." line in the
    // journal.
    if (workspace) return std::make_unique<AppLauncherOSX>(workspace);
    auto launcher = std::make_unique<testing::FakeAppLauncher>();
    // The lambda holds its own shared reference to the journal, so a late launch still has a live
    // journal to write to, even after the fixture has moved on to a new one.
    launcher->set_on_launch([j = journal](const std::string& target) { j->Note("launch " + target); });
    return launcher;
  }
  // The injectors note when they are told to let go of what they hold.
  std::unique_ptr<InputInjectionMouseInterface> CreateMouseInjector() override {
    auto m = std::make_unique<testing::FakeMouseInjector>();
    m->set_on_release_held([j = journal] { j->Note("buttons released"); });
    mouse = m.get();
    return m;
  }
  std::unique_ptr<InputInjectionKeyboardInterface> CreateKeyboardInjector() override {
    auto keyboard = std::make_unique<testing::FakeKeyboardInjector>();
    keyboard->set_on_release_held([j = journal] { j->Note("keys released"); });
    return keyboard;
  }
  std::unique_ptr<CursorCaptureBase> CreateCursorCapture() override {
    auto c = std::make_unique<testing::FakeCursorCapture>();
    cursor = c.get();
    return c;
  }
  std::unique_ptr<ClipboardHandlerBase> CreateClipboardHandler() override {
    auto clipboard = std::make_unique<testing::FakeClipboardHandler>();
    // The fake words the line, such as "clipboard hi" for a clipboard message with the data "hi";
    // it is noted unchanged.
    clipboard->set_on_received([j = journal](const std::string& line) { j->Note(line); });
    return clipboard;
  }
  // Gives out the one capture held above, so the test and the core look at the same object.
  std::shared_ptr<VideoCaptureInterface> CreateCapture(CursorVisibilityObserver*) override {
    return capture;
  }

  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool) override {
    // Checked first, so without a channel the broker switch has no effect. In both early returns
    // the channel pointer stays null, and tests using them must not go through it.
    if (!with_channel) return nullptr;
    if (broker_channel) return std::make_unique<MQTTSignalingChannel>();
    // Like the broker client, it can deliver callbacks on a thread of its own.
    auto c = std::make_unique<testing::FakeSignalingChannel>();
    // The channel notes its own events, such as "channel observer set" and "channel disconnect".
    // The tests compare their places in the journal with those of the core's lines.
    c->set_journal([j = journal](const std::string& line) { j->Note(line); });
    c->set_connect_error(throw_on_connect);
    channel = c.get();
    return c;
  }
  std::unique_ptr<ArgsReaderBase> CreateArgsReader() override {
    if (!args) return nullptr;
    return std::make_unique<FakeArgsReader>(*args);
  }
};

// Builds a token of three Base64url parts joined by dots: header, the given payload, signature.
// The signature is just the encoded word "sig", so the token is good for reading claims but would
// not pass a real signature check.
std::string Token(const std::string& payload) {
  return EncodeBase64Url(R"({"alg":"RS256"})") + "." + EncodeBase64Url(payload) + "." +
         EncodeBase64Url("sig");
}

// Owns the journal, the parts and the count of end requests. Tests that loop over cases call SetUp
// and TearDown themselves around each case, so no line, fake or count carries over from one case
// to the next.
class RemotingImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turns off WebRTC's own debug output.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    previous_ = spdlog::default_logger();
    journal_ = std::make_shared<Journal>();
    // The journal is this logger's only sink, so whatever is logged through spdlog's default
    // logger is kept for the checks. It must be in place before a core is made, or the first lines
    // would be missed.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", journal_));
    parts_ = std::make_shared<FakeParts>();
    parts_->journal = journal_;
    destroy_calls_ = 0;
  }
  void TearDown() override { spdlog::set_default_logger(previous_); }

  // Makes a core that shares the fixture's parts. The default time-outs apply unless a test passes
  // shorter ones.
  std::unique_ptr<RemotingImpl> MakeCore(bool is_host, ConnectTimeouts timeouts = {}) {
    auto core = std::make_unique<RemotingImpl>(is_host, "/tmp/root", parts_, timeouts);
    // Only counts the request and does not destroy the core; the test does that with core.reset().
    // The callback uses the fixture, so the core must not outlive it.
    core->SetDestroyRequestedCallback([this] { ++destroy_calls_; });
    return core;
  }

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<FakeParts> parts_;
  // Atomic because the end can be requested on the signaling thread while the test thread reads
  // the count.
  std::atomic<int> destroy_calls_{0};
};

// The items are taken by position: session id, token, app id, then an optional launch target. With
// two items nothing starts, with three the target is empty, and a fifth item is ignored.
TEST_F(RemotingImplTest, ConnectFromArgsNeedsThreeItems) {
  struct Case {
    std::optional<std::vector<std::string>> args;
    // Whether ConnectFromArgs returns true and reaches the channel. When it is false, error holds
    // the line that must be logged; when it is true, error is null.
    bool started;
    const char* error;
    std::string launch_target;
  };
  const std::string token = Token(R"({"attended":false})");
  const Case cases[] = {
      {std::nullopt, false, "ArgsReader is not set", ""},
      {std::vector<std::string>{}, false, "Args not specified", ""},
      {std::vector<std::string>{""}, false, "Args not specified", ""},
      {std::vector<std::string>{"s", token}, false, "Args not specified", ""},
      {std::vector<std::string>{"s", token, "app"}, true, nullptr, ""},
      {std::vector<std::string>{"s", "", ""}, true, nullptr, ""},  // items are not validated
      {std::vector<std::string>{"s", token, "app", "steam://rungameid/1"}, true, nullptr,
       "steam://rungameid/1"},
      {std::vector<std::string>{"s", token, "app", "/bin/true", "extra"}, true, nullptr,
       "/bin/true"},
  };
  for (const auto& c : cases) {
    SetUp();
    parts_->args = c.args;
    auto core = MakeCore(/*is_host=*/true);
    EXPECT_EQ(core->ConnectFromArgs("ssl://broker:443"), c.started);
    if (c.error) {
      EXPECT_TRUE(journal_->Has(c.error)) << c.error;
      EXPECT_TRUE(parts_->channel->connect_calls().empty());
      EXPECT_FALSE(journal_->Has("Starting session: s"));
      EXPECT_EQ(destroy_calls_, 0) << "missing arguments only log";
    } else {
      // Asserted rather than expected, because the next line reads element 0.
      ASSERT_EQ(parts_->channel->connect_calls().size(), 1u);
      const auto call = parts_->channel->connect_calls()[0];
      EXPECT_EQ(call.session_id, "s");
      // Safe to dereference: a case without an error has at least three items.
      EXPECT_EQ(call.token, (*c.args)[1]);
      EXPECT_TRUE(call.is_host);
      EXPECT_EQ(call.broker_address, "ssl://broker:443");
      EXPECT_EQ(core->app_id(), (*c.args)[2]);
      EXPECT_EQ(core->launch_target(), c.launch_target);
    }
    // The core goes before TearDown switches the logger, so the lines of its destruction still
    // land in this case's journal.
    core.reset();
    TearDown();
  }
}

// Covers how claims turn into session settings. A readable token without "attended" is unattended,
// but the string "false" in place of a boolean counts as attended; a missing or empty member name
// becomes "Workspace Member".
TEST_F(RemotingImplTest, ConnectReadsClaimsAndNeverLogsTheToken) {
  struct Case {
    std::string token;
    bool attended;
    std::string member_name;
    bool readable = true;
  };
  // Kept apart from the Token helper so that damaged tokens can be put together: a broken payload,
  // a character outside the alphabet, or a missing third part.
  const std::string header = EncodeBase64Url(R"({"alg":"RS256"})");
  const std::string sig = EncodeBase64Url("sig");
  // A token that cannot be read counts as attended: no access is granted on
  // claims that could not be read.
  const Case cases[] = {
      {Token(R"({"attended":true,"member_name":"Ana"})"), true, "Ana"},
      {Token(R"({"attended":"false"})"), true, "Workspace Member"},
      {Token(R"({"member_name":""})"), false, "Workspace Member"},
      {Token(R"({"attended":false,"member_name":"Bo"})"), false, "Bo"},
      // Fails after "attended" was read, as false: still attended.
      {Token(R"({"attended":0,"member_name":7})"), true, "Workspace Member", false},
      {Token(R"({"attended":1,"member_name":7})"), true, "Workspace Member", false},
      {header + "." + EncodeBase64Url(R"({"attended":false)") + "." + sig, true,
       "Workspace Member", false},                                                  // broken payload
      {header + ".e30*." + sig, true, "Workspace Member", false},                   // not Base64url
      {header + "." + EncodeBase64Url("[]") + "." + sig, true, "Workspace Member", false},  // no object
      {header + "." + EncodeBase64Url(R"({"attended":false})"), true, "Workspace Member", false},
      {"not-a-jwt", true, "Workspace Member", false},
      {"", true, "Workspace Member", false},
  };
  for (const auto& c : cases) {
    SetUp();
    auto core = MakeCore(/*is_host=*/false);
    core->Connect("sess-1", c.token, "app", "", "ssl://broker:443");
    EXPECT_EQ(core->attended(), c.attended) << c.token;
    EXPECT_EQ(core->member_name(), c.member_name) << c.token;
    EXPECT_EQ(core->token_readable(), c.readable) << c.token;
    // The failure line must appear for unreadable tokens and must be absent for readable ones, so
    // one comparison checks both directions.
    EXPECT_EQ(journal_->Has("Token decoding failed"), !c.readable) << c.token;
    auto lines = journal_->Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Starting session: sess-1");
    EXPECT_TRUE(journal_->Has(std::string("Is Attended: ") + (c.attended ? "true" : "false")));
    // An empty string is found at position 0 of any line, so the search below would fail for the
    // empty token without this check.
    if (!c.token.empty()) {
      for (const auto& line : lines) EXPECT_EQ(line.find(c.token), std::string::npos) << line;
    }
    // An unreadable token does not stop the connect: the channel is still called once, and the
    // broker decides on the token.
    EXPECT_EQ(parts_->channel->connect_calls().size(), 1u);
    EXPECT_TRUE(journal_->Has("channel observer set"));
    core.reset();
    TearDown();
  }
}

// An exception from the channel's connect must not escape from Connect. It is logged and turned
// into a failed connection state, which then ends the session in the way of each role.
TEST_F(RemotingImplTest, SignalingConnectThrowingFailsTheSession) {
  for (bool is_host : {true, false}) {
    SetUp();
    // Set before MakeCore, because the fake channel gets the text when it is created.
    parts_->throw_on_connect = "Invalid token";
    auto core = MakeCore(is_host);
    core->Connect("s", "a.b", "app", "", "ssl://broker:443");
    EXPECT_TRUE(journal_->Has("Signaling server connect failed: Invalid token"));
    // The failed state is handled on the signaling thread.
    EXPECT_TRUE(WaitUntil([&] { return journal_->Has("Connection state changed: failed"); }));
    EXPECT_TRUE(WaitUntil([&] { return journal_->Has("channel disconnect"); }));
    // The host ends its session; the viewer keeps showing the failure, and
    // says what failed.
    EXPECT_EQ(destroy_calls_, is_host ? 1 : 0);
    // DestroyRequested has to agree with the callback: set for the host, still clear for the
    // viewer, whose user closes the failure screen.
    EXPECT_EQ(core->DestroyRequested(), is_host);
    if (!is_host) {
      auto states = parts_->overlay->States();
      ASSERT_FALSE(states.empty());
      // The token "a.b" has two parts where three are needed, so it is unreadable, and
      // FailureText(false, true, false) gives this text.
      EXPECT_EQ(states.back().status, "Invalid token");
      EXPECT_EQ(states.back().button, "Close");
    }
    core.reset();
    TearDown();
  }
}

// Which text the viewer's connecting screen gives a failed session: a
// token that could not be read gets its own, unless the session had been
// up; the host's refusal wins over both.
TEST_F(RemotingImplTest, FailureTextNamesWhatFailed) {
  // The three flags in the order FailureText takes them, and the text expected for them.
  struct Case {
    bool refused, token_unreadable, was_connected;
    const char* text;
  };
  const Case cases[] = {
      {false, false, false, "Connection failed"},
      {false, false, true, "Connection failed"},
      {false, true, false, "Invalid token"},
      {false, true, true, "Connection failed"},
      {true, false, false, "Attended connection refused"},
      {true, true, false, "Attended connection refused"},
  };
  for (const auto& c : cases) {
    // Needs no core, as the function is static. EXPECT_STREQ compares the characters; EXPECT_EQ on
    // two char pointers would compare addresses.
    EXPECT_STREQ(RemotingImpl::FailureText(c.refused, c.token_unreadable, c.was_connected), c.text)
        << c.refused << c.token_unreadable << c.was_connected;
  }
}

// On the host, a token that cannot be read asks the local user first, as an
// attended session does: no app starts and no offer goes out before "Allow".
TEST_F(RemotingImplTest, HostWithAnUnreadableTokenAsksItsUser) {
  // Three ways to be unreadable: JSON cut off before its closing brace, a member name that is an
  // array, and a payload that is not Base64url. The first two do contain "attended":false, which
  // must not count.
  const std::string header = EncodeBase64Url(R"({"alg":"RS256"})");
  const std::string tokens[] = {
      header + "." + EncodeBase64Url(R"({"attended":false)") + "." + EncodeBase64Url("sig"),
      header + "." + EncodeBase64Url(R"({"attended":false,"member_name":[1]})") + "." +
          EncodeBase64Url("sig"),
      header + ".%%%." + EncodeBase64Url("sig"),
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    SetUp();
    auto core = MakeCore(/*is_host=*/true);
    core->Connect("s", token, "app", "/bin/app", "ssl://broker:443");
    EXPECT_TRUE(journal_->Has("Is Attended: true"));
    EXPECT_FALSE(journal_->Has("launch /bin/app"));
    // Plays the broker's acceptance by calling the observer method directly. The fake channel does
    // not report it by itself in these tests.
    core->OnSignalingConnect();
    ASSERT_TRUE(WaitUntil([&] { return journal_->Has("dialog for Workspace Member"); }));
    EXPECT_TRUE(journal_->Has("Waiting for attended approval"));
    EXPECT_FALSE(journal_->Has("Creating offer"));
    EXPECT_FALSE(journal_->Has("launch /bin/app"));
    // The launch is checked right after this without waiting, so it has to happen within the
    // answer's callback. The offer may follow later and is waited for.
    parts_->dialog->Answer(true);
    EXPECT_TRUE(journal_->Has("launch /bin/app"));
    EXPECT_TRUE(WaitUntil([&] { return journal_->Has("Creating offer"); }));
    core.reset();
    TearDown();
  }
}

// The viewer's reading of the control channel's close: the host's own end
// is an orderly close while connected; a channel torn down, or one that
// closes after the connection went down, is a lost connection.
TEST_F(RemotingImplTest, OnlyAnOrderlyCloseWhileConnectedIsTheHostsEnd) {
  using State = webrtc::PeerConnectionInterface::PeerConnectionState;
  struct Case {
    bool in_order;
    State state;
    bool hosts_end;
  };
  // Both conditions are needed: of these eight cases only an orderly close in the connected state
  // gives true. An orderly close while disconnected, for example, is a lost connection.
  const Case cases[] = {
      {true, State::kConnected, true},      {false, State::kConnected, false},
      {true, State::kDisconnected, false},  {false, State::kDisconnected, false},
      {true, State::kFailed, false},        {false, State::kFailed, false},
      {true, State::kClosed, false},        {true, State::kConnecting, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemotingImpl::IsHostsEnd(c.in_order, c.state), c.hosts_end)
        << c.in_order << " " << RemotingImpl::ConnectionStateName(static_cast<int>(c.state));
  }
}

// The factory returns no channel, so Connect has nothing to call and must fail the session instead
// of using a null pointer. The end comes through the failed connection state, hence the wait.
TEST_F(RemotingImplTest, MissingSignalingChannelFailsTheSession) {
  parts_->with_channel = false;
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  EXPECT_TRUE(WaitUntil([&] { return destroy_calls_ == 1; }));
  EXPECT_TRUE(journal_->Has("Connection state changed: failed"));
}

TEST_F(RemotingImplTest, SignalingConnectFailedAndBadMessages) {
  auto core = MakeCore(/*is_host=*/true);
  // The length is given explicitly. Each 0xff byte says that another byte of the number follows,
  // and the data stops after three, so the protobuf parser rejects it.
  core->OnSignalingMessage(std::string("\xff\xff\xff", 3));
  EXPECT_TRUE(journal_->Has("Signaling message parsing failed"));
  // A bad message is dropped and the session goes on; only the failed connect below ends it.
  EXPECT_EQ(destroy_calls_, 0);
  core->OnSignalingConnectFailed();
  EXPECT_TRUE(journal_->Has("Signaling channel connect failed"));
  // Read without waiting, so the core has to request the end within the callback itself.
  EXPECT_EQ(destroy_calls_, 1);
  EXPECT_TRUE(core->DestroyRequested());
}

// Whoever may publish on the session's topic can send faster than the
// signaling thread handles (it may be busy making the peer connection):
// what waits for it is bounded in bytes, the rest dropped and counted, and
// once it has caught up messages are taken again.
TEST_F(RemotingImplTest, SignalingPayloadsWaitingForTheSignalingThreadAreBounded) {
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token(R"({"attended":true,"member_name":"Ana"})"), "app", "/bin/app", "ssl://broker:443");
  ASSERT_TRUE(core->signaling_thread());
  // The first event tells that the signaling thread is occupied, the second lets it go on. The
  // task refers to both by reference, so they have to outlive it; the blocking call further down
  // makes sure it has finished.
  rtc::Event busy, go_on;
  core->signaling_thread()->PostTask([&] {
    busy.Set();
    go_on.Wait(rtc::Event::kForever);
  });
  // Without this wait the thread could still handle some payloads while the loop sends, and the
  // bound would not be put to the test.
  ASSERT_TRUE(busy.Wait(webrtc::TimeDelta::Seconds(5)));
  const std::string payload(64 * 1024, '\xff');  // no message: each handled one logs a line
  // 64 payloads of 64 KiB are 4 MiB, four times what may wait, so most of them have to be dropped.
  for (int i = 0; i < 64; ++i) core->OnSignalingMessage(payload);
  go_on.Set();
  // Tasks run in the order they were posted, so when this empty call returns the payloads taken
  // before it have been handled.
  core->signaling_thread()->BlockingCall([] {});
  auto handled = [&] {
    const auto lines = journal_->Lines();
    return std::count(lines.begin(), lines.end(), "Signaling message parsing failed");
  };
  EXPECT_GE(handled(), 1);
  // 1048576 bytes divided by 65536 per payload is 16, the most that can have been waiting at once.
  EXPECT_LE(handled(), 16) << "at most 1 MiB waits";
  // The count in the line is 1, so the first drop is reported right when it happens and not only
  // as a sum at the end.
  EXPECT_TRUE(journal_->Has("Signaling messages dropped: 1 (more than 1048576 bytes waiting)"));
  const auto before = handled();
  // Sent with nothing left waiting. It must be taken, which shows that handled payloads are
  // subtracted from the waiting bytes again.
  core->OnSignalingMessage(payload);
  core->signaling_thread()->BlockingCall([] {});
  EXPECT_EQ(handled(), before + 1);
}

TEST_F(RemotingImplTest, DestroyWithoutConnectCompletes) {
  for (bool is_host : {true, false}) {
    SetUp();
    // Leaves out the fake channel, which would add notes of its own, so the journal holds the
    // core's two lines and the exact count can be checked.
    parts_->with_channel = false;
    MakeCore(is_host).reset();
    auto lines = journal_->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Destroying remoting");
    EXPECT_EQ(lines[1], "Remoting destroyed");
    TearDown();
  }
}

// While it lives the core passes WebRTC's log on to spdlog. It has to unregister from WebRTC when
// destroyed, or the next RTC_LOG would call into an object that is gone.
TEST_F(RemotingImplTest, DestructionRemovesTheWebRtcLogSink) {
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  RTC_LOG(LS_ERROR) << "while connected";
  core.reset();
  RTC_LOG(LS_ERROR) << "after destruction";
  bool before = false, after = false;
  for (const auto& line : journal_->Lines()) {
    // Searched as part of a line, because RTC_LOG puts the source file and line in front of the
    // message.
    before |= line.find("while connected") != std::string::npos;
    after |= line.find("after destruction") != std::string::npos;
  }
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
}

// A broker callback that is still running when the core is destroyed must
// finish before the core stops listening and tears its parts down.
TEST_F(RemotingImplTest, DestructionWaitsForSignalingCallbackInFlight) {
  std::mutex m;
  std::condition_variable cv;
  bool in_callback = false;
  // Runs inside the core's handling of the broker's callback, when the dialog is shown. It uses
  // the locals above by reference, which holds as long as the destruction below really waits for
  // it.
  parts_->dialog_show = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      in_callback = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(300ms);  // the callback is slow
    journal_->Note("callback done");
  };
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token(R"({"attended":true})"), "app", "", "ssl://broker:443");
  // Calls the observer from a thread of the channel's own. On the test thread the callback would
  // be over before the destruction could begin, and nothing would overlap.
  parts_->channel->DeliverOnOwnThread(
      [](SignalingChannelObserverInterface* o) { o->OnSignalingConnect(); });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers the case that the callback was entered before this wait began. From
    // here on it is inside its 300 ms sleep.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return in_callback; }));
  }
  // Destroys the core while the callback still sleeps. It must block until "callback done" has
  // been noted.
  core.reset();

  int done = journal_->IndexOf("callback done");
  int cleared = journal_->IndexOf("channel observer cleared");
  // IndexOf gives -1 for a missing line, which would count as earlier than any other, so presence
  // is asserted before the order is compared.
  ASSERT_GE(done, 0);
  ASSERT_GE(cleared, 0);
  EXPECT_LT(done, cleared);
  EXPECT_LT(journal_->IndexOf("Destroying remoting"), cleared);
  EXPECT_LT(cleared, journal_->IndexOf("Remoting destroyed"));
  // The channel goes last: its observer is cleared first, the core reports its end, and only then
  // is the channel object destroyed.
  EXPECT_LT(journal_->IndexOf("Remoting destroyed"), journal_->IndexOf("channel destroyed"));
}

using State = webrtc::PeerConnectionInterface::PeerConnectionState;

// Builds what a host sends when it turns the viewer away. The optional candidate shares the
// message, to check that a refusal is acted on and the rest of it is not.
remoting_proto::SignalingMessage Refusal(const std::string& reason, bool with_candidate) {
  remoting_proto::SignalingMessage m;
  m.mutable_connection_refused()->set_reason(reason);
  if (with_candidate) m.add_candidates()->set_sdp("candidate:1 1 udp 1 127.0.0.1 9 typ host");
  return m;
}

// What each connection state does to the connecting screen, the broker,
// the cursor and the session's end, per role.
TEST_F(RemotingImplTest, ConnectionStatesDriveScreenBrokerAndEnd) {
  struct Case {
    bool is_host;
    State state;
    bool refused_first;  // a refusal arrived before
    const char* status;  // last connecting screen (viewer), null: unchanged
    const char* button;
    bool ends;
  };
  const Case cases[] = {
      {false, State::kConnecting, false, "Connecting...", "Abort", false},
      {false, State::kConnected, false, "", "", false},
      {false, State::kDisconnected, false, "Disconnected by host", "Close", false},
      {false, State::kFailed, false, "Connection failed", "Close", false},
      {false, State::kFailed, true, "Attended connection refused", "Close", false},
      {false, State::kClosed, false, nullptr, nullptr, false},
      {true, State::kConnected, false, nullptr, nullptr, false},
      {true, State::kDisconnected, false, nullptr, nullptr, false},
      {true, State::kFailed, false, nullptr, nullptr, true},
      {true, State::kClosed, false, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.is_host ? "host " : "viewer ") +
                 RemotingImpl::ConnectionStateName(static_cast<int>(c.state)));
    SetUp();
    auto core = MakeCore(c.is_host);
    core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
    // The refusal alone already fails the session. The case then reports the failed state a second
    // time, and the screen must keep the refusal's text.
    if (c.refused_first) {
      core->OnSignalingMessage(Refusal("Attended approval rejected", true).SerializeAsString());
      ASSERT_TRUE(WaitUntil([&] { return journal_->Has("Connection state changed: failed"); }));
      EXPECT_TRUE(journal_->Has("Connection refused: Attended approval rejected"));
      EXPECT_FALSE(journal_->Has("Remote candidate received in unstable state, pushing candidate to queue"))
          << "candidates of a refusal are ignored";
    }
    const std::string line = std::string("Connection state changed: ") +
                             RemotingImpl::ConnectionStateName(static_cast<int>(c.state));
    const auto lines_before = journal_->Lines();
    // After a refusal the "failed" line is already there once, so before is 1 and the wait below
    // needs a count of 2. Testing only for presence would pass at once, before the new state was
    // handled.
    const size_t before = std::count(lines_before.begin(), lines_before.end(), line);
    // On the signaling thread, as WebRTC reports it.
    core->signaling_thread()->BlockingCall([&] { core->OnConnectionChange(c.state); });
    ASSERT_TRUE(WaitUntil([&] {
      auto lines = journal_->Lines();
      return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) > before;
    }));
    // When this returns, work posted to that thread by the state change is done, so the checks
    // below see its effects.
    core->peer_connection()->GetSenders();  // a round trip through the signaling thread
    if (c.status) {
      auto states = parts_->overlay->States();
      ASSERT_FALSE(states.empty());
      EXPECT_EQ(states.back().status, c.status);
      EXPECT_EQ(states.back().button, c.button);
    }
    // The broker is left in both outcomes: once connected the peers no longer need it, and after a
    // failure there is nothing left to arrange.
    if (c.state == State::kConnected || c.state == State::kFailed) {
      EXPECT_TRUE(journal_->Has("channel disconnect")) << "the broker is left";
    }
    if (c.state == State::kDisconnected || c.state == State::kFailed) {
      EXPECT_GE(parts_->cursor->releases(), 1);
    }
    EXPECT_EQ(destroy_calls_ > 0, c.ends);
    // A closed connection on the host calls the callback but leaves this flag clear; only the
    // failed state sets both.
    EXPECT_EQ(core->DestroyRequested(), c.ends && c.state == State::kFailed);
    // The host lets go of every key and button once its viewer is gone.
    const bool gone = c.state == State::kDisconnected || c.state == State::kFailed ||
                      c.state == State::kClosed;
    // Checked in both directions: a host whose viewer is gone must release, a host still connected
    // must not, and a viewer never does, as input is not injected there.
    EXPECT_EQ(journal_->Has("keys released"), c.is_host && gone);
    EXPECT_EQ(journal_->Has("buttons released"), c.is_host && gone);
    core.reset();
    TearDown();
  }
}

// Four paths from the same broker callback: an unattended host makes its offer, an attended host
// asks its user, and a viewer sends its handshake, telling its user to wait if the session is
// attended.
TEST_F(RemotingImplTest, SignalingConnectStartsEachRolesPath) {
  struct Case {
    bool is_host, attended;
    const char* expect;  // journal line
    bool handshake, awaiting;
  };
  const Case cases[] = {
      {true, false, "Creating offer", false, false},
      {true, true, "dialog for Ana", false, false},
      {false, false, "Sending handshake", true, false},
      {false, true, "Sending handshake", true, true},
  };
  for (const auto& c : cases) {
    SetUp();
    auto core = MakeCore(c.is_host);
    core->Connect("s", Token(c.attended ? R"({"attended":true,"member_name":"Ana"})" : "{}"), "app",
                  "/bin/app", "ssl://broker:443");
    EXPECT_FALSE(journal_->Has("launch /bin/app")) << "nothing starts before the broker accepted";
    core->OnSignalingConnect();
    EXPECT_TRUE(WaitUntil([&] { return journal_->Has(c.expect); })) << c.expect;
    // An unattended host starts its app once the broker accepted the token;
    // an attended one only once its user allowed.
    const auto lines = journal_->Lines();
    // Counted rather than looked up, so a second launch of the same app would fail the test too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "launch /bin/app"),
              c.is_host && !c.attended ? 1 : 0);
    if (c.is_host && c.attended) {
      EXPECT_TRUE(journal_->Has("Waiting for attended approval"));
    }
    if (!c.is_host) {
      // Waits for the message itself: the journal line "Sending handshake" may come before the
      // channel has it.
      ASSERT_TRUE(WaitUntil([&] { return !parts_->channel->Sent().empty(); }));
      auto sent = parts_->channel->Sent();
      EXPECT_TRUE(sent[0].has_handshake());
      EXPECT_EQ(sent[0].handshake().protocol_version(), 2u);
      // The history is searched, so the check does not depend on this being the latest screen.
      EXPECT_EQ(parts_->overlay->Showed("Awaiting host approval..."), c.awaiting);
      EXPECT_EQ(journal_->Has("Waiting for host approval"), c.awaiting);
    }
    core.reset();
    TearDown();
  }
}

// The broker's authorizer is the only check of the session token (the host
// reads its claims but cannot verify it): an unattended host starts its app
// once the broker has accepted the token, never when the broker refused it.
TEST_F(RemotingImplTest, UnattendedHostLaunchesOnlyOnceTheBrokerAcceptedTheToken) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    SetUp();
    // A real broker process that accepts or refuses tokens as told. The real signaling client
    // talks to it, so accepting or refusing comes from the broker and not from the test calling
    // the core.
    velmora::test::MosquittoBroker broker({.refuse_tokens = refused});
    ASSERT_TRUE(broker.ok()) << broker.error();
    ::setenv("VELMORA_BROKER_CA_FILE", broker.ca_file().c_str(), 1);
    parts_->broker_channel = true;
    // Makes the factory use the real launcher, while the fake workspace records what would be
    // opened instead of opening it.
    parts_->workspace = std::make_shared<window_x11::FakeWorkspace>();
    auto core = MakeCore(/*is_host=*/true);
    // The broker's port is part of the session id, which keeps sessions on different brokers
    // apart.
    core->Connect("launch-" + std::to_string(broker.port()), Token(R"({"attended":false})"), "app",
                  "steam://rungameid/570", broker.uri());
    if (refused) {
      // The longer limit leaves time for a real connection to be made and refused.
      ASSERT_TRUE(WaitUntil([&] { return destroy_calls_ > 0; }, 20s));
      EXPECT_TRUE(journal_->Has("Signaling channel connect failed"));
      EXPECT_TRUE(parts_->workspace->calls().empty());
      EXPECT_FALSE(journal_->Has("Creating offer"));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return journal_->Has("Creating offer"); }, 20s));
      // Compares the whole list, so exactly one launch with exactly this target is accepted.
      EXPECT_EQ(parts_->workspace->calls(),
                (std::vector<window_x11::FakeWorkspace::Call>{{"url", "steam://rungameid/570"}}));
      EXPECT_EQ(destroy_calls_, 0);
    }
    core.reset();
    // Looked at again after the core is gone, since destruction must not start the app either. The
    // workspace is shared, so it can still be read.
    EXPECT_EQ(parts_->workspace->calls().size(), refused ? 0u : 1u);
    ::unsetenv("VELMORA_BROKER_CA_FILE");
    TearDown();
  }
}

// Both answers of the host's user. "Allow" launches the app and leads to the offer; a refusal is
// told to the viewer and ends the session with no launch.
TEST_F(RemotingImplTest, ApprovalAllowsOrRefusesTheSession) {
  for (bool allowed : {true, false}) {
    SetUp();
    auto core = MakeCore(/*is_host=*/true);
    core->Connect("s", Token(R"({"attended":true})"), "app", "/bin/app", "ssl://broker:443");
    core->OnSignalingConnect();
    ASSERT_TRUE(WaitUntil([&] { return journal_->Has("dialog for Workspace Member"); }));
    parts_->dialog->Answer(allowed);
    if (allowed) {
      EXPECT_TRUE(journal_->Has("launch /bin/app"));
      EXPECT_TRUE(journal_->Has("Attended approval accepted"));
      EXPECT_TRUE(WaitUntil([&] { return journal_->Has("Creating offer"); }));
      EXPECT_EQ(destroy_calls_, 0);
    } else {
      EXPECT_TRUE(journal_->Has("Attended approval rejected"));
      EXPECT_FALSE(journal_->Has("launch /bin/app"));
      ASSERT_TRUE(WaitUntil([&] { return destroy_calls_ == 1; }));
      auto sent = parts_->channel->Sent();
      // One message and no more: the refusal goes out, and no offer was sent before or after it.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].connection_refused().reason(), "Attended approval rejected");
      // Published before the broker is left.
      EXPECT_TRUE(journal_->Has("channel disconnect"));
    }
    core.reset();
    TearDown();
  }
}

// A desktop that asks its own user (the portal's) is asked only once the
// host may go on: after the approval of an attended session, at once for an
// unattended one; its refusal goes to the viewer as a refused approval.
TEST_F(RemotingImplTest, TheDesktopIsAskedAfterTheApprovalAndItsRefusalIsTold) {
  // Each case sets both answers, even where one is not used: for an unattended session approved is
  // true because no one is asked, and after a refusal on the host the desktop's answer does not
  // matter.
  const struct {
    const char* name;
    bool attended;
    bool approved;       // the host's user (attended)
    bool desktop_allows;
  } cases[] = {
      {"attended, both allow", true, true, true},
      {"attended, the desktop refuses", true, true, false},
      {"attended, refused here", true, false, true},
      {"unattended, the desktop allows", false, true, true},
      {"unattended, the desktop refuses", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto core = MakeCore(/*is_host=*/true);
    std::atomic<int> asked{0};
    std::atomic<bool> asked_attended{false};
    // Set before Connect, so the core has it when the broker accepts. The callback may run on
    // another thread, which is why the two values it writes are atomic.
    core->SetDesktopConsent([&](bool attended, std::chrono::milliseconds timeout,
                                RemotingInterface::DesktopConsentAnswer answer) {
      journal_->Note("desktop asked");
      asked_attended = attended;
      ++asked;
      // The desktop gets the time limit of its kind of session. The defaults are compared because
      // this core was made without limits of its own.
      EXPECT_EQ(timeout, attended ? ConnectTimeouts{}.attended : ConnectTimeouts{}.unattended);
      // Answered from a thread of the desktop's own.
      std::thread([answer = std::move(answer), allows = c.desktop_allows] {
        answer(allows, "The desktop's user refused the remote session; ending the session");
      }).detach();
    });
    core->Connect("s", Token(c.attended ? R"({"attended":true})" : R"({"attended":false})"), "app",
                  "/bin/app", "ssl://broker:443");
    core->OnSignalingConnect();
    if (c.attended) {
      ASSERT_TRUE(WaitUntil([&] { return journal_->Has("dialog for Workspace Member"); }));
      // Gives a wrongly early question time to show up. There is no event to wait for when the
      // point is that nothing happens.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(asked, 0) << "asked before the approval";
      parts_->dialog->Answer(c.approved);
    }
    if (!c.approved) {
      ASSERT_TRUE(WaitUntil([&] { return destroy_calls_ == 1; }));
      // The host user's refusal ends the session on its own, and the desktop is never asked.
      EXPECT_EQ(asked, 0);
    } else if (c.desktop_allows) {
      ASSERT_TRUE(WaitUntil([&] { return journal_->Has("Creating offer"); }));
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(asked_attended, c.attended);
      EXPECT_TRUE(journal_->Has("The desktop allowed the session"));
      EXPECT_TRUE(journal_->Has("launch /bin/app"));
      EXPECT_EQ(destroy_calls_, 0);
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        return journal_->Has("The desktop's user refused the remote session; ending the session");
      }));
      // Sent at once; the session ends when the viewer is there to hear it
      // again (here its handshake comes after the refusal).
      ASSERT_TRUE(WaitUntil([&] { return !parts_->channel->Sent().empty(); }));
      // Still 0 although the refusal was sent: the viewer may not have been listening yet, so the
      // host holds on until it hears from it.
      EXPECT_EQ(destroy_calls_, 0);
      remoting_proto::SignalingMessage handshake;
      handshake.mutable_handshake()->set_protocol_version(1);
      // The viewer's handshake makes the host send the refusal once more and then end, which gives
      // the two messages checked below.
      core->OnSignalingMessage(handshake.SerializeAsString());
      ASSERT_TRUE(WaitUntil([&] { return destroy_calls_ == 1; }));
      const auto sent = parts_->channel->Sent();
      ASSERT_EQ(sent.size(), 2u);
      for (const auto& message : sent) {
        // The viewer gets this fixed sentence, not the desktop's own text, which is only logged on
        // the host.
        EXPECT_EQ(message.connection_refused().reason(), "The host's desktop refused the session");
      }
      EXPECT_TRUE(journal_->Has("Connection state changed: failed"));
      EXPECT_FALSE(journal_->Has("launch /bin/app"));
      EXPECT_FALSE(journal_->Has("Creating offer"));
    }
    core.reset();
    TearDown();
  }
}

TEST_F(RemotingImplTest, TimeOutFailsTheSessionUnlessConnected) {
  for (bool connect_in_time : {false, true}) {
    SetUp();
    // Both limits are shortened, so the deadline passes within the test whichever of them applies.
    auto core = MakeCore(/*is_host=*/true, ConnectTimeouts{300ms, 300ms});
    core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
    core->OnSignalingConnect();
    if (connect_in_time) {
      // Reported on the signaling thread, as that is where the core accepts connection changes. It
      // comes right after the start, well before the 300 ms are over.
      core->signaling_thread()->BlockingCall([&] { core->OnConnectionChange(State::kConnected); });
    }
    // A fixed sleep, because the connected case has to show that no time-out comes and offers
    // nothing to wait for.
    std::this_thread::sleep_for(600ms);  // past the shortened deadline
    EXPECT_EQ(journal_->Has("Connection timed out"), !connect_in_time);
    EXPECT_EQ(destroy_calls_ > 0, !connect_in_time);
    core.reset();
    TearDown();
  }
}

// An offer reaching an attended host (its viewer's own, say) is no answer
// to anything: the host keeps asking its user, and its time-out still ends
// a session nobody allowed.
TEST_F(RemotingImplTest, AttendedHostIgnoresAnOfferAndKeepsWaitingForApproval) {
  std::string offer_text;
  {
    // Takes a real offer from a second peer in the host role, so the text would be valid if the
    // core did apply it. The peer is gone at the end of this block, before the core under test is
    // made.
    testing::TestPeer sender(/*is_host=*/true);
    sender.StartOffer();
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& m : sender.channel().Sent()) {
        if (m.has_offer()) offer_text = m.offer().description();
      }
      return !offer_text.empty();
    }));
  }
  // Long enough for the dialog and the offer to be handled first, short enough for the time-out to
  // be seen soon after.
  auto core = MakeCore(/*is_host=*/true, ConnectTimeouts{1500ms, 1500ms});
  core->Connect("s", Token(R"({"attended":true,"member_name":"Ana"})"), "app", "/bin/app",
                "ssl://broker:443");
  core->OnSignalingConnect();
  ASSERT_TRUE(WaitUntil([&] { return journal_->Has("dialog for Ana"); }));
  remoting_proto::SignalingMessage offer;
  offer.mutable_offer()->set_description(offer_text);
  offer.mutable_offer()->set_protocol_version(2);
  core->OnSignalingMessage(offer.SerializeAsString());
  ASSERT_TRUE(WaitUntil([&] {
    return journal_->Has("Offer from the viewer ignored: the host makes the offer");
  }));
  // A connection still new shows that the offer was not applied: taking it up would have started
  // the connection.
  EXPECT_EQ(core->peer_connection()->peer_connection_state(), State::kNew);
  EXPECT_TRUE(parts_->channel->Sent().empty()) << "no answer, nothing else";
  EXPECT_FALSE(journal_->Has("channel disconnect")) << "signaling is kept for the approval";
  EXPECT_FALSE(journal_->Has("launch /bin/app"));
  // The ignored offer must not have stopped the clock, so the time-out comes although no one
  // answered the dialog.
  ASSERT_TRUE(WaitUntil([&] { return journal_->Has("Connection timed out"); }, 20s));
  ASSERT_TRUE(WaitUntil([&] { return destroy_calls_ > 0; }));
  EXPECT_FALSE(journal_->Has("Connection state changed: connected"));
}

// Lets a message be filled in right where a table row needs it: an empty message is passed to the
// function and then returned.
remoting_proto::ControlMessage Control(const std::function<void(remoting_proto::ControlMessage&)>& f) {
  remoting_proto::ControlMessage m;
  f(m);
  return m;
}

// Feeds one message per case to the core as the control channel would, and checks which part or
// log line it ends in. Numbers out of range are brought to the nearest limit and logged rather
// than refused.
TEST_F(RemotingImplTest, ControlMessagesReachTheirParts) {
  struct Case {
    const char* name;
    bool is_host;
    remoting_proto::ControlMessage message;
    const char* line;  // expected journal line, null: none
    bool ends;
  };
  const Case cases[] = {
      {"feedback", true, Control([](auto& m) { m.mutable_decoder_feedback_message()->set_max_decode_duration_ms(12); }),
       nullptr, false},
      {"huge feedback", true,
       Control([](auto& m) { m.mutable_decoder_feedback_message()->set_max_decode_duration_ms(UINT64_MAX); }),
       "Decoder feedback of 18446744073709551615 ms capped to 40 ms", false},
      {"cursor first", false, Control([](auto& m) {
         // Two payloads in one message. The cursor change is handled and the clipboard text is
         // passed over.
         m.mutable_cursor_visibility_message()->set_cursor_visible(false);
         m.mutable_clipboard_message()->set_data("ignored");
       }),
       "On cursor visibility changed, visible: false", false},
      {"disconnect host", true, Control([](auto& m) { m.mutable_disconnect_request_message(); }),
       "Disconnect requested", true},
      {"disconnect viewer", false, Control([](auto& m) { m.mutable_disconnect_request_message(); }),
       "Disconnect requested", false},
      {"clipboard", true, Control([](auto& m) { m.mutable_clipboard_message()->set_data("hi"); }),
       "clipboard hi", false},
      {"chunk", false, Control([](auto& m) { m.mutable_clipboard_chunk_message()->set_id("c1"); }),
       "clipboard chunk c1", false},
      {"bitrate low", true, Control([](auto& m) { m.mutable_bitrate_request_message()->set_bitrate_bps(1); }),
       "Bitrate request of 1 bps out of range, using 2148000 bps", false},
      {"bitrate high", true,
       Control([](auto& m) { m.mutable_bitrate_request_message()->set_bitrate_bps(4000000000u); }),
       "Bitrate request of 4000000000 bps out of range, using 48000000 bps", false},
      {"mouse", true, Control([](auto& m) { m.mutable_mouse_message(); }), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto core = MakeCore(c.is_host);
    core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
    core->signaling_thread()->BlockingCall([&] { core->OnMessage(c.message); });
    if (c.line) {
      EXPECT_TRUE(journal_->Has(c.line));
    }
    EXPECT_EQ(destroy_calls_ > 0, c.ends);
    // A disconnect request is logged in both roles, but only the host ends its session on it.
    EXPECT_EQ(core->DestroyRequested(), c.ends);
    if (c.message.has_decoder_feedback_message()) {
      // The capture gets the reported decode time up to 40 ms: 12 stays 12, and the largest 64-bit
      // value becomes 40.
      EXPECT_EQ(parts_->capture->max_fps_duration(),
                std::min<uint64_t>(c.message.decoder_feedback_message().max_decode_duration_ms(), 40));
    }
    if (c.message.has_cursor_visibility_message()) {
      // A cursor hidden on the host means the viewer has to capture its own, so visible false
      // turns into capture required.
      EXPECT_TRUE(parts_->cursor->IsCursorCaptureRequired());
      EXPECT_FALSE(journal_->Has("clipboard ignored")) << "only the first payload counts";
    }
    core.reset();
    TearDown();
  }
}

// The capture tells the rectangle its pictures show on its own queue; the
// mouse injector gets it, in order, on the signaling thread, where the
// viewer's positions arrive.
TEST_F(RemotingImplTest, TheCapturedDisplayReachesTheMouseInjectorOnTheSignalingThread) {
  auto core = MakeCore(/*is_host=*/true);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  // Learns the id of the signaling thread by asking on that thread, to compare with the thread
  // each report arrives on.
  const auto signaling = core->signaling_thread()->BlockingCall([] { return std::this_thread::get_id(); });
  const DisplayRect second_screen{720, 0, 720, 900};
  // Plays the capture's own queue. Both calls come from one thread, so their order is fixed, and
  // the join makes sure both were made before the wait starts.
  std::thread([&] {
    core->OnCapturedDisplayChanged(second_screen);
    core->OnCapturedDisplayChanged(std::nullopt);
  }).join();
  // Waits for both reports, as they are handed over to the signaling thread and arrive some time
  // after the calls.
  ASSERT_TRUE(WaitUntil([&] { return parts_->mouse->display_reports().size() == 2; }));
  const auto reports = parts_->mouse->display_reports();
  EXPECT_EQ(reports[0].rect, std::optional<DisplayRect>(second_screen));
  // The missing rectangle is passed on as well, so the injector does not keep using the old one.
  EXPECT_EQ(reports[1].rect, std::nullopt);
  for (const auto& report : reports) EXPECT_EQ(report.thread, signaling);
}

// A viewer whose user gives up before a connection exists has nothing to close in an orderly way,
// so the end is requested within the call, without a wait.
TEST_F(RemotingImplTest, LocalDisconnectBeforeConnectingEndsAtOnce) {
  for (bool attended : {true, false}) {
    SetUp();
    auto core = MakeCore(/*is_host=*/false);
    core->Connect("s", Token(attended ? R"({"attended":true})" : "{}"), "app", "", "ssl://b:443");
    core->OnGuiDisconnect();
    EXPECT_TRUE(parts_->overlay->Showed("Disconnecting..."));
    EXPECT_EQ(destroy_calls_, 1) << "the connection is still new";
    EXPECT_TRUE(core->DestroyRequested());
    auto sent = parts_->channel->Sent();
    // Only in an attended session is the host told, through a refusal with its own reason; in an
    // unattended one nothing is sent.
    EXPECT_EQ(sent.size(), attended ? 1u : 0u);
    if (attended) {
      EXPECT_EQ(sent[0].connection_refused().reason(), "Disconnected by user");
    }
    core.reset();
    TearDown();
  }
}

// The setting is compared with the last one known, so handing in the same value again logs
// nothing. The defaults count as already known.
TEST_F(RemotingImplTest, BitrateSettingIsLoggedOnlyWhenItChanges) {
  auto core = MakeCore(/*is_host=*/false);
  UserConfig config;
  core->OnUserConfigChanged(config);  // the defaults: nothing to ask
  EXPECT_FALSE(journal_->Has("Requested bitrate changed to 20 Mbps"));
  // Differs from the default, which makes the next call a change.
  config.max_bitrate = 48;
  core->OnUserConfigChanged(config);  // no data channel yet: logged only
  EXPECT_TRUE(journal_->Has("Requested bitrate changed to 48 Mbps"));
}

TEST_F(RemotingImplTest, FactoryMakesCoreForEitherRole) {
  for (bool is_host : {true, false}) {
    auto core = RemotingFactory::CreateRemoting(is_host, "/tmp/root", parts_);
    ASSERT_NE(core, nullptr);
    // A null window is accepted in both roles.
    EXPECT_TRUE(core->InitWindow(nullptr));
    EXPECT_FALSE(core->HandleWindowMessage(WindowMessage{}));
    EXPECT_FALSE(core->DestroyRequested());
    // The cast relies on the factory returning this very class; it is needed because the role is
    // not read through the interface here.
    EXPECT_EQ(static_cast<RemotingImpl*>(core.get())->is_host(), is_host);
  }
}

using RemotingImplDeathTest = RemotingImplTest;

// The core's stated threads are checked: a peer-connection callback off the
// signaling thread, or a settings change off the main thread, ends the
// process naming the thread it expected.
TEST_F(RemotingImplDeathTest, CallsOffTheirThreadFailTheirCheck) {
  // This style runs the test anew in a fresh process for each death check. A plain fork would copy
  // only the calling thread, and the core already has others running by then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto core = MakeCore(/*is_host=*/false);
  core->Connect("s", Token("{}"), "app", "", "ssl://broker:443");
  // Called on the test's thread, not the signaling thread. The expected text is a regular
  // expression, so the parentheses of the message are escaped.
  EXPECT_DEATH(core->OnConnectionChange(State::kConnected),
               "Check failed: \\(signaling_thread_.get\\(\\)\\)->IsCurrent\\(\\)");
  // The thread that made the core counts as its main thread, so the call is moved to a new thread
  // to break the rule.
  EXPECT_DEATH(std::thread([&] { core->OnUserConfigChanged(UserConfig{}); }).join(),
               "Check failed: \\(&main_thread_\\)->IsCurrent\\(\\)");
}

}  // namespace
}  // namespace remoting
