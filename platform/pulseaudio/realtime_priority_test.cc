// The sound threads' priority: below the sound server's, set directly where
// allowed, asked of RealtimeKit elsewhere (a stand-in RealtimeKit on a
// private bus, as the system bus would carry it), never waiting long for a
// bus or a RealtimeKit that is missing or silent, and said once.
#include "platform/pulseaudio/realtime_priority_linux.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pulseaudio/pulse_audio.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The expected value is one below the server, capped at the ceiling and never under 0: 88 with
// ceiling 98 gives 87, 20 with ceiling 10 gives 10, and 1 gives 0. when_unknown decides only the
// rows without a server priority.
TEST(SoundThreadPriorityTest, OneBelowTheServerWithinTheCeiling) {
  struct Case {
    const char* what;
    std::optional<int> server;
    int ceiling, when_unknown, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"root, the server at the top", 99, 98, 98, 98},
           {"root, PipeWire at 88", 88, 98, 98, 87},
           {"root, the server not known: as high as allowed", std::nullopt, 98, 98, 98},
           {"RealtimeKit, PulseAudio at 5", 5, 10, 4, 4},
           {"RealtimeKit, PipeWire at 20: a modest 10", 20, 10, 4, 10},
           {"RealtimeKit, the server not known", std::nullopt, 10, 4, 4},
           {"the server time-shared", 0, 98, 98, 0},
           {"the server at the lowest real-time priority", 1, 98, 98, 0},
           {"no rights", 50, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SoundThreadPriority(c.server, c.ceiling, c.when_unknown), c.expected);
  }
}

// RealtimeKit's interface as the daemon offers it: its limits as properties,
// MakeThreadRealtime granted, refused or never answered.
class FakeRealtimeKit {
 public:
  enum class Mode { kGrant, kRefuse, kSilent };

  FakeRealtimeKit(const std::string& address, Mode mode) : mode_(mode) {
    thread_ = std::thread([this, address] { Run(address); });
    // Returns once the bus name is owned or after 5 s, so a test must check ready() before using
    // the kit: a failed start shows in no other way.
    velmora::test::WaitUntil([this] { return ready_.load(); }, 5s);
  }
  ~FakeRealtimeKit() {
    // Run looks at stop_ between reads of at most 20 ms, so the join is short. It must come before
    // the members that the thread uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }
  std::vector<std::pair<uint64_t, uint32_t>> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  void Run(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection) return;
    // A privately opened connection has to register with the bus before it can own a name.
    // DO_NOT_QUEUE makes the request fail at once if another owner holds the name, so ready_ means
    // that calls to the name come here.
    if (dbus_bus_register(connection, &error) &&
        dbus_bus_request_name(connection, "org.freedesktop.RealtimeKit1",
                              DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ready_ = true;
    }
    dbus_error_free(&error);
    while (!stop_ && ready_) {
      dbus_connection_read_write(connection, 20);
      // One read can bring in several messages, so the queue is emptied before the next wait. Each
      // popped message is ours to release.
      while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        Answer(connection, message);
        dbus_message_unref(message);
      }
    }
    // libdbus requires a private connection to be closed before its last reference goes.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }

  void Answer(DBusConnection* connection, DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    // The call is taken off the queue but gets no reply, not even for the properties, so the
    // caller runs into its own timeout.
    if (mode_ == Mode::kSilent) return;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* name = nullptr;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                            &name, DBUS_TYPE_INVALID);
      reply = dbus_message_new_method_return(message);
      DBusMessageIter top, variant;
      dbus_message_iter_init_append(reply, &top);
      if (name && std::string(name) == "RTTimeUSecMax") {
        const dbus_int64_t value = 200000;
        dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "x", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
      } else {
        const dbus_int32_t value = 20;  // MaxRealtimePriority
        dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "i", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
      }
      dbus_message_iter_close_container(&top, &variant);
    } else if (dbus_message_is_method_call(message, "org.freedesktop.RealtimeKit1",
                                           "MakeThreadRealtime")) {
      dbus_uint64_t thread = 0;
      dbus_uint32_t priority = 0;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                            &priority, DBUS_TYPE_INVALID);
      {
        // The test's thread may read calls_ through Calls() while this thread serves. The request
        // is noted before the answer is chosen, so refused ones are recorded too.
        std::lock_guard<std::mutex> guard(lock_);
        calls_.emplace_back(thread, priority);
      }
      reply = mode_ == Mode::kGrant
                  ? dbus_message_new_method_return(message)
                  : dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED,
                                           "Operation not permitted");
    }
    if (!reply) return;
    // The send takes its own reference, so ours is released below; the flush writes the reply out
    // before the next read.
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
  }

  const Mode mode_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::mutex lock_;
  std::vector<std::pair<uint64_t, uint32_t>> calls_;
  std::thread thread_;
};

// A bus of its own, in place of the system bus.
class PrivateBus {
 public:
  PrivateBus() {
    velmora::test::Subprocess::Options options;
    // The session configuration lets any client own any name, which the system one would not for
    // RealtimeKit's. --nofork keeps the daemon as the very process that process_ started.
    options.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + address()};
    options.stdout_path = dir_.File("bus.out");
    options.stderr_path = dir_.File("bus.err");
    options.pipe_stdin = false;
    process_ = std::make_unique<velmora::test::Subprocess>(options);
    // The socket file shows that the daemon has bound its address; if it is still missing after 10
    // s, ok() is false.
    ok_ = velmora::test::WaitUntil(
        [this] { return std::filesystem::exists(dir_.File("bus")); }, 10s);
  }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + dir_.File("bus"); }

 private:
  // Declared before process_, so the directory exists before the daemon starts and is destroyed
  // after the Subprocess.
  velmora::test::TempDir dir_{"velmora-bus"};
  std::unique_ptr<velmora::test::Subprocess> process_;
  bool ok_ = false;
};

TEST(RealtimeKitTest, GrantsBelowTheServerAfterLoweringTheRealTimeLimit) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  FakeRealtimeKit kit(bus.address(), FakeRealtimeKit::Mode::kGrant);
  ASSERT_TRUE(kit.ready());
  struct Case {
    std::optional<int> server;
    int expected;
  };
  // A server at 5 gives 4; one at 88 gives 10, although the fake allows 20, because the request
  // has a lower ceiling of its own; an unknown server gives 4.
  for (const Case& c : std::vector<Case>{{5, 4}, {88, 10}, {std::nullopt, 4}}) {
    const auto answer = AskRealtimeKit(static_cast<pid_t>(gettid()), c.server, 1000ms,
                                       bus.address());
    EXPECT_TRUE(answer.granted) << answer.reason;
    EXPECT_EQ(answer.priority, c.expected);
  }
  const auto calls = kit.Calls();
  ASSERT_EQ(calls.size(), 3u);
  // One request per case, in order, naming this thread by its kernel id.
  EXPECT_EQ(calls[0], std::make_pair(static_cast<uint64_t>(gettid()), 4u));
  EXPECT_EQ(calls[1].second, 10u);
  // The limit is the whole process's. The fake grants without looking at it, so this check alone
  // shows that AskRealtimeKit brought the hard limit down to the 200000 that the fake reports.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_LE(limit.rlim_max, 200000u) << "RealtimeKit's RTTimeUSecMax";

  // A server that runs time-shared: nothing is asked.
  const auto answer = AskRealtimeKit(static_cast<pid_t>(gettid()), 0, 1000ms, bus.address());
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.reason, "the sound server runs time-shared");
  EXPECT_EQ(kit.Calls().size(), 3u);
}

// Refused, silent, absent, no bus: a reason each, and never longer than the
// time allowed.
TEST(RealtimeKitTest, ARefusalOrNoRealtimeKitGivesAReasonWithinTheBudget) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  struct Case {
    const char* what;
    std::optional<FakeRealtimeKit::Mode> kit;
    std::string address;
    std::string reason;
    bool unavailable;
  };
  const std::vector<Case> cases = {
      {"refused", FakeRealtimeKit::Mode::kRefuse, bus.address(),
       "RealtimeKit refused: Operation not permitted", false},
      {"silent", FakeRealtimeKit::Mode::kSilent, bus.address(),
       "RealtimeKit did not answer in time", true},
      {"no RealtimeKit on the bus", std::nullopt, bus.address(), "no RealtimeKit", true},
      {"no bus", std::nullopt, "unix:path=/nonexistent/velmora-bus", "no system bus", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Destroyed at the end of each pass, which closes its connection and frees the name: the
    // silent kit can then take it, and the third case finds no owner.
    std::optional<FakeRealtimeKit> kit;
    if (c.kit) {
      kit.emplace(c.address, *c.kit);
      ASSERT_TRUE(kit->ready());
    }
    const auto start = Clock::now();
    const auto answer = AskRealtimeKit(static_cast<pid_t>(gettid()), 5, 500ms, c.address);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(answer.granted);
    EXPECT_EQ(answer.reason.rfind(c.reason, 0), 0u) << answer.reason;
    EXPECT_EQ(answer.unavailable, c.unavailable);
    EXPECT_LT(took, 800ms);
  }
}

// The server's own priority is found through its socket: the test server
// runs at the top real-time priority where the system allows it.
TEST(SoundServerPriorityTest, FoundThroughTheServersSocketAndUnknownForARemoteOne) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  const auto priority = SoundServerPriority();
  ASSERT_TRUE(priority);
  // Only here is the exact value known; elsewhere it is enough that a priority was found.
  if (geteuid() == 0 && velmora::test::HaveProgram("chrt")) {
    EXPECT_EQ(*priority, 99);
  }

  // A TCP server gives no local socket to find its process through, so the answer must be empty.
  setenv("PULSE_SERVER", "tcp:192.0.2.1:4713", 1);
  EXPECT_FALSE(SoundServerPriority());
  unsetenv("PULSE_SERVER");
}

// The process's first sound thread says what it got, once; no thread is
// put above the server's priority.
TEST(RaiseToAudioPriorityTest, BelowTheServerAndSaidOnce) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  // Out of reach of any RealtimeKit of this machine's.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
  const auto server = SoundServerPriority();
  velmora::test::LogCapture log;
  std::vector<int> priorities;
  // Three threads, to show that the line is not repeated. Each is joined before the next starts,
  // so priorities needs no lock.
  for (int i = 0; i < 3; ++i) {
    std::thread thread([&] {
      RaiseToAudioPriority();
      sched_param param{};
      int policy = 0;
      pthread_getschedparam(pthread_self(), &policy, &param);
      priorities.push_back(policy == SCHED_OTHER ? 0 : param.sched_priority);
    });
    thread.join();
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(log.CountContaining("Sound threads"), 1) << log.Text();
  for (int priority : priorities) {
    // Under a time-shared server the threads would be at 0 like the server, and a strict
    // comparison would fail; an unknown server gives nothing to compare with.
    if (server && *server > 0) {
      EXPECT_LT(priority, *server);
    }
    // The later threads, which log nothing, must get the same priority as the first.
    EXPECT_EQ(priority, priorities.front());
  }
  // Root can set the priority directly, so the unreachable bus does not matter: 99 gives 98.
  if (geteuid() == 0 && server && *server == 99) {
    EXPECT_EQ(priorities.front(), 98);
    EXPECT_TRUE(log.Has("Sound threads run at real-time priority 98 (the sound server's: 99)"))
        << log.Text();
  }
}

}  // namespace
}  // namespace pulseaudio
