// The default-sink watch against real servers: headsets plugged in, made
// the default, pulled out and plugged in again.
#include "platform/pulseaudio/default_sink_watch_linux.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pulseaudio/pulse_link_linux.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;
using velmora::test::PulseServer;

struct Event {
  std::string what;  // "default" or "removed"
  std::string sink;
  std::string monitor;
};

// Runs against both kinds of server. The callbacks come on the link's loop thread while the test
// body reads from its own, so events_ is touched only with lock_ held.
class DefaultSinkWatchTest : public ::testing::TestWithParam<PulseServer::Kind> {
 protected:
  // Returns a copy, so the caller can read it without the lock while further events come in.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Waits (at most `within`) for the `n`th event, counting from 1.
  bool WaitForEvents(size_t n, std::chrono::milliseconds within = 1500ms) {
    // Counts everything recorded since the start, so the numbers passed in the test are running
    // totals.
    return velmora::test::WaitUntil([&] { return Events().size() >= n; }, within);
  }
  DefaultSinkWatch::Callbacks Recorder() {
    // The callbacks use the fixture's members; the watch is a local of the test body and so is
    // gone before the fixture.
    return {[this](const DefaultSinkWatch::Sink& sink) {
              std::lock_guard<std::mutex> guard(lock_);
              events_.push_back({"default", sink.name, sink.monitor_source});
            },
            [this](const DefaultSinkWatch::Sink& sink) {
              std::lock_guard<std::mutex> guard(lock_);
              events_.push_back({"removed", sink.name, sink.monitor_source});
            }};
  }

  std::mutex lock_;
  std::vector<Event> events_;
};

std::string Describe(const std::vector<Event>& events) {
  std::string text;
  for (const auto& e : events) text += e.what + " " + e.sink + " (" + e.monitor + ")\n";
  return text;
}

TEST_P(DefaultSinkWatchTest, ReportsTheDefaultAndFollowsHeadsetsPluggedInAndOut) {
  PulseServer::Options options;
  options.kind = GetParam();
  PulseServer pulse({"speakers", "other"}, options);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  std::string error;
  auto link = PulseLink::Connect(&error);
  ASSERT_NE(link, nullptr) << error;
  std::unique_ptr<DefaultSinkWatch> watch;
  {
    // Create needs the loop's lock, but the waits below need it free: the callbacks run with it
    // held and could not come otherwise.
    PulseLink::Lock lock(*link);
    watch = DefaultSinkWatch::Create(link->context(), Recorder());
  }
  ASSERT_NE(watch, nullptr);
  // Nothing has changed yet; this first event is the report of the current default.
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events()[0].what, "default");
  EXPECT_EQ(Events()[0].sink, "speakers");
  EXPECT_EQ(Events()[0].monitor, "speakers.monitor");

  // Plugged in: a new sink, which becomes the default.
  const auto headset = velmora::test::AddNullSink(pulse, "headset");
  ASSERT_TRUE(headset);
  ASSERT_TRUE(velmora::test::SetDefaultSink(pulse, "headset"));
  // One more event, not two: a new sink is not reported itself, only its becoming the default.
  ASSERT_TRUE(WaitForEvents(2)) << Describe(Events());
  // Pulled out: the headset goes, the speakers are the default again.
  ASSERT_TRUE(velmora::test::RemoveModule(pulse, *headset));
  // The removal and the new default make two events, 2 + 2 = 4.
  ASSERT_TRUE(WaitForEvents(4)) << Describe(Events());
  // Plugged in again, under the same name.
  const auto again = velmora::test::AddNullSink(pulse, "headset");
  ASSERT_TRUE(again);
  ASSERT_TRUE(velmora::test::SetDefaultSink(pulse, "headset"));
  // The fifth event shows that a familiar name on a new sink counts as a change, because the
  // removal cleared the reported index.
  ASSERT_TRUE(WaitForEvents(5)) << Describe(Events());
  // Pulled out again.
  ASSERT_TRUE(velmora::test::RemoveModule(pulse, *again));
  ASSERT_TRUE(WaitForEvents(7)) << Describe(Events());
  // A sink that is not the default comes and goes: only its removal is
  // said, and the default stays.
  const auto spare = velmora::test::AddNullSink(pulse, "spare");
  ASSERT_TRUE(spare);
  ASSERT_TRUE(velmora::test::RemoveModule(pulse, *spare));
  ASSERT_TRUE(WaitForEvents(8)) << Describe(Events());
  // The wait above ends at the eighth event. The pause gives a surplus one, such as a needless
  // repeat of the default, time to arrive and spoil the comparison below.
  std::this_thread::sleep_for(300ms);

  const auto events = Events();
  // Each line has the exact form that Describe gives, newline included, so one comparison covers
  // the names, the monitors, the order and the count.
  const std::vector<std::string> expected = {
      "default speakers (speakers.monitor)\n", "default headset (headset.monitor)\n",
      "removed headset (headset.monitor)\n",   "default speakers (speakers.monitor)\n",
      "default headset (headset.monitor)\n",   "removed headset (headset.monitor)\n",
      "default speakers (speakers.monitor)\n", "removed spare (spare.monitor)\n"};
  std::string want;
  for (const auto& line : expected) want += line;
  EXPECT_EQ(Describe(events), want);

  // Gone: nothing more is reported.
  {
    PulseLink::Lock lock(*link);
    // Destroyed with the lock held, so no callback can be running on the loop's thread meanwhile.
    watch.reset();
  }
  const auto late = velmora::test::AddNullSink(pulse, "late");
  ASSERT_TRUE(late);
  ASSERT_TRUE(velmora::test::SetDefaultSink(pulse, "late"));
  // Silence cannot be waited for, so the test allows the time in which a report would have come;
  // the count must still be 8.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Events().size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Servers, DefaultSinkWatchTest,
                         ::testing::Values(PulseServer::Kind::kPulseAudio,
                                           PulseServer::Kind::kPipeWire),
                         [](const auto& info) {
                           // Gives the two runs readable names in place of the indexes 0 and 1.
                           return info.param == PulseServer::Kind::kPipeWire ? "PipeWire"
                                                                             : "PulseAudio";
                         });

}  // namespace
}  // namespace pulseaudio
