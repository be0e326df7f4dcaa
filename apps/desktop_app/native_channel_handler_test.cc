/*
 * Sends calls through a real messenger and channel to the installed handler, with a fake discovery
 * client behind it. The fake logs requests as text and completes hosting calls from threads of its
 * own, so a test must drain the task runner, join those threads and drain again before it reads
 * the replies. One test walks a table of single calls; the other keeps one handler across several
 * calls to follow the viewers it remembers.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "apps/desktop_app/native_channel_handler.h"
#include "platform/toolkit/fake_task_runner.h"
#include "tests/support/common/test_common.h"

namespace desktop_app {
namespace {

using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::MethodReply;

// Records what it is asked and answers hosting calls from its own thread,
// as the real client answers from its queue.
class FakeDiscoveryClient : public DiscoveryClient {
 public:
  // Destroying a std::thread that is still joinable terminates the program, so leftovers are
  // joined here.
  ~FakeDiscoveryClient() override {
    for (auto& t : threads_) t.join();
  }
  bool StartDiscovery(const std::string& token, bool auto_start, CodeCompletion done) override {
    // The flag becomes 1 or 0: "tok" with true logs "start tok 1", and an empty token leaves two
    // spaces, "start  0".
    Record("start " + token + " " + (auto_start ? "1" : "0"));
    Later([done] { done(1); });
    return true;
  }
  bool StopDiscovery(CodeCompletion done) override {
    Record("stop");
    // Stop completes with 2 where start gives 1, so a reply from the wrong method would show.
    Later([done] { done(2); });
    return true;
  }
  bool GetDiscoveryStatus(StatusCompletion done) override {
    Record("status");
    Later([done] { done(1, 2, "abc"); });
    return true;
  }
  // A viewer whose end the test decides.
  class Viewer : public ViewerProcess {
   public:
    Viewer(std::shared_ptr<std::atomic<bool>> running, int pid) : running_(std::move(running)), pid_(pid) {}
    bool IsRunning() const override { return *running_; }
    int Pid() const override { return pid_; }

   private:
    // Shared with the fake's own list, so the test can end a viewer whether or not the handler
    // still holds it.
    std::shared_ptr<std::atomic<bool>> running_;
    int pid_;
  };
  std::unique_ptr<ViewerProcess> StartSession(const std::string& id, const std::string& token,
                                              const std::string& app) override {
    Record("session " + id + " " + token + " " + app);
    // Taken after Record has released the same mutex; std::mutex is not recursive, so holding it
    // across that call would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(std::make_shared<std::atomic<bool>>(true));
    // The count already includes this viewer, so the first gets process id 1001 and the second
    // 1002.
    return std::make_unique<Viewer>(running_.back(), 1000 + static_cast<int>(running_.size()));
  }
  // The n-th started viewer ends.
  void EndViewer(size_t n) {
    // Counts from 0, and at() throws for a viewer that was not started.
    std::lock_guard<std::mutex> lock(mutex_);
    *running_.at(n) = false;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Join() {
    for (auto& t : threads_) t.join();
    // Joined threads must leave the list, since the destructor would otherwise join them a second
    // time.
    threads_.clear();
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // The thread list is not guarded by the mutex, so Later and Join have to be called from one
  // thread.
  void Later(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<std::atomic<bool>>> running_;
};

// One call and its expected outcome. The value is compared for successes alone and the error code
// for errors alone, while the calls are compared in every row: an empty list proves that the
// client was not reached.
struct Row {
  const char* label;
  std::string method;
  EncodableValue arguments;
  MethodReply::Kind kind;
  EncodableValue value;          // on success
  std::string error_code;        // on error
  std::vector<std::string> calls;
};

MethodReply::Kind kOk = MethodReply::Kind::kSuccess;
MethodReply::Kind kErr = MethodReply::Kind::kError;
MethodReply::Kind kNone = MethodReply::Kind::kNotImplemented;

TEST(NativeChannelTest, CallTable) {
  const EncodableList list{"a"};
  // Methods that read no arguments accept anything, such as "junk" or a list; the others reject
  // whatever is not a map with string keys. Wrongly typed values inside a valid map count as
  // missing, unread entries such as "cmd" change nothing, and method names must match in letter
  // case.
  const std::vector<Row> rows = {
      {"start", "startDiscovery", EncodableMap{{"hostToken", "tok"}, {"autoStart", true}}, kOk, 1, "",
       {"start tok 1"}},
      {"start empty map", "startDiscovery", EncodableMap{}, kOk, 1, "", {"start  0"}},
      {"start wrong kinds", "startDiscovery", EncodableMap{{"hostToken", 5}, {"autoStart", "yes"}}, kOk,
       1, "", {"start  0"}},
      {"start no args", "startDiscovery", EncodableValue(), kErr, {}, kBadArgsCode, {}},
      {"start list", "startDiscovery", list, kErr, {}, kBadArgsCode, {}},
      {"start int key", "startDiscovery", EncodableMap{{"hostToken", "t"}, {1, "x"}}, kErr, {},
       kBadArgsCode, {}},
      {"stop with string", "stopDiscovery", "junk", kOk, 2, "", {"stop"}},
      {"status", "getDiscoveryStatus", list, kOk,
       EncodableMap{{"result", 1}, {"state", 2}, {"host_guid", "abc"}}, "", {"status"}},
      {"permissions", "checkCapturePermissions", 3, kOk,
       EncodableMap{{"screenCapture", true},
                    {"accessibility", false},
                    {"backing", "none"},
                    {"desktopAsks", false}},
       "", {}},
      {"pane", "openPrivacySettings", EncodableMap{{"url", "settings:privacy"}}, kOk, true, "", {}},
      {"pane empty url", "openPrivacySettings", EncodableMap{{"url", ""}}, kOk, true, "", {}},
      {"pane other url", "openPrivacySettings", EncodableMap{{"url", "https://example.com/"}}, kOk, true,
       "", {}},
      {"pane option-like", "openPrivacySettings", EncodableMap{{"url", "--help"}}, kOk, true, "", {}},
      {"pane url not string", "openPrivacySettings", EncodableMap{{"url", 7}}, kOk, true, "", {}},
      {"pane no args", "openPrivacySettings", EncodableValue(), kErr, {}, kBadArgsCode, {}},
      {"client", "startClient",
       EncodableMap{{"sessionId", "s"}, {"sessionToken", "t"}, {"appId", "a"}, {"cmd", "c"},
                    {"signalingServer", "b"}},
       kOk, "Success", "", {"session s t a"}},
      {"client no app id", "startClient", EncodableMap{{"sessionId", "s"}, {"sessionToken", "t"}}, kOk,
       "Success", "", {"session s t "}},
      {"client list", "startClient", list, kErr, {}, kBadArgsCode, {}},
      {"client int key", "startClient", EncodableMap{{2, "s"}}, kErr, {}, kBadArgsCode, {}},
      {"focus unknown session", "focusClient", EncodableMap{{"sessionId", "s"}}, kOk, false, "", {}},
      {"focus list", "focusClient", list, kErr, {}, kBadArgsCode, {}},
      {"letter case", "StartDiscovery", EncodableMap{}, kNone, {}, "", {}},
      {"unknown", "launchRocket", EncodableValue(), kNone, {}, "", {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Built anew for each row, so the log and the remembered viewers hold nothing from earlier
    // rows.
    auto runner = std::make_shared<toolkit::ManualTaskRunner>();
    toolkit::Messenger messenger(runner);
    toolkit::MethodChannel channel(&messenger, kNativeChannelName);
    auto discovery = std::make_shared<FakeDiscoveryClient>();
    NativeServices services;
    services.discovery = discovery;
    // The two values differ, so swapping them in the reply would fail the "permissions" row.
    services.check_capture_permissions = [] { return CapturePermissions{true, false}; };
    InstallNativeChannel(channel, services);

    // A list and not a single value, so that a second reply to the same call would be noticed.
    std::vector<MethodReply> replies;
    channel.InvokeMethod(row.method, row.arguments,
                         [&](const MethodReply& r) { replies.push_back(r); });
    // The first drain brings the call to the handler, which may start a thread; the join waits for
    // its completion; the second drain delivers the reply. Without the last two steps the hosting
    // rows could be checked before their answer arrives.
    runner->RunUntilIdle();
    discovery->Join();
    runner->RunUntilIdle();

    // Fatal on mismatch, because the checks below read the first element.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, row.kind);
    if (row.kind == kOk) {
      EXPECT_EQ(replies[0].value, row.value) << toolkit::ToDebugString(replies[0].value);
    }
    if (row.kind == kErr) {
      EXPECT_EQ(replies[0].error_code, row.error_code);
      EXPECT_EQ(replies[0].error_message, kBadArgsMessage);
      EXPECT_TRUE(replies[0].error_details.IsNull());
    }
    EXPECT_EQ(discovery->calls(), row.calls);
  }
}

// "focusClient" answers true, and brings the window forward, only for a
// session whose viewer was started here and still runs.
TEST(NativeChannelHandlerTest, FocusClientFollowsTheViewersStartedHere) {
  auto runner = std::make_shared<toolkit::ManualTaskRunner>();
  toolkit::Messenger messenger(runner);
  toolkit::MethodChannel channel(&messenger, kNativeChannelName);
  auto discovery = std::make_shared<FakeDiscoveryClient>();
  std::vector<int> raised;
  NativeServices services;
  services.discovery = discovery;
  services.bring_viewer_forward = [&raised](int pid) { raised.push_back(pid); };
  InstallNativeChannel(channel, services);
  // One drain is enough here: "startClient" and "focusClient" answer without a thread. Both get
  // the same arguments, of which "focusClient" reads just the session id. With no reply a null
  // value is returned, so the caller's comparison fails instead of reading an empty list.
  auto call = [&](const std::string& method, const std::string& session) {
    std::vector<MethodReply> replies;
    channel.InvokeMethod(method, EncodableMap{{"sessionId", session}, {"sessionToken", "t"}, {"appId", "a"}},
                         [&](const MethodReply& r) { replies.push_back(r); });
    runner->RunUntilIdle();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? EncodableValue() : replies[0].value;
  };

  EXPECT_EQ(call("startClient", "s1"), EncodableValue("Success"));
  EXPECT_EQ(call("startClient", "s2"), EncodableValue("Success"));
  EXPECT_EQ(call("focusClient", "s1"), EncodableValue(true));
  EXPECT_EQ(call("focusClient", "s2"), EncodableValue(true));
  EXPECT_EQ(call("focusClient", "s3"), EncodableValue(false));
  // The ids follow the order of starting, s1 with 1001 and s2 with 1002; the unknown s3 adds
  // nothing.
  EXPECT_EQ(raised, (std::vector<int>{1001, 1002}));
  // Its window closed, the first viewer is gone: nothing to bring forward.
  discovery->EndViewer(0);
  // The sweep finds the first viewer ended and drops it, so s1 is no longer known and no id is
  // added. Only the later call for s2 appends 1002 again.
  EXPECT_EQ(call("focusClient", "s1"), EncodableValue(false));
  EXPECT_EQ(call("focusClient", "s2"), EncodableValue(true));
  EXPECT_EQ(raised, (std::vector<int>{1001, 1002, 1002}));
}

}  // namespace
}  // namespace desktop_app
