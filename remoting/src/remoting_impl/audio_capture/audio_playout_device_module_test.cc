// The viewer's playout device module: what WebRTC is asked for, what
// reaches the stream, underruns, no server, and real playout to a sink.
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"

#include "platform/pulseaudio/forwarding_playback_stream.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/make_ref_counted.h"
#include "platform/pulseaudio/silent_server_for_test.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using velmora::test::LogCapture;
using velmora::test::WaitUntil;

// Hands out a stereo signal: frame n holds n on the left and -n on the right
// (as 16-bit values), or, with `tones`, 440 Hz left and 1000 Hz right. With
// `starve`, every third request gets only half a block. Like WebRTC it
// counts the samples it hands out over all channels.
class FakeTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples, size_t bytes_per_sample, size_t channels,
                           uint32_t rate, void* audio, size_t& samples_out, int64_t* elapsed,
                           int64_t* ntp) override {
    std::lock_guard<std::mutex> guard(lock);
    if (on_pull) on_pull(requests.size());
    requests.push_back({samples, bytes_per_sample, channels, rate});
    const size_t frames = starve && requests.size() % 3 == 0 ? samples / 2 : samples;
    auto* out = static_cast<int16_t*>(audio);
    for (size_t t = 0; t < frames; ++t, ++frame) {
      if (silent) {
        out[2 * t] = out[2 * t + 1] = 0;
      } else if (tone_hz > 0) {
        const double time = static_cast<double>(frame) / rate;
        out[2 * t] = out[2 * t + 1] = static_cast<int16_t>(16383 * std::sin(2 * M_PI * tone_hz * time));
      } else if (tones) {
        const double time = static_cast<double>(frame) / rate;
        out[2 * t] = static_cast<int16_t>(16383 * std::sin(2 * M_PI * 440 * time));
        out[2 * t + 1] = static_cast<int16_t>(16383 * std::sin(2 * M_PI * 1000 * time));
      } else {
        out[2 * t] = static_cast<int16_t>(frame % 30000);
        out[2 * t + 1] = static_cast<int16_t>(-(frame % 30000));
      }
    }
    samples_out = frames * channels;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  struct Request {
    size_t samples, bytes_per_sample, channels;
    uint32_t rate;
  };
  std::mutex lock;
  std::vector<Request> requests;
  size_t frame = 0;
  bool starve = false;
  bool tones = false;
  bool silent = false;
  double tone_hz = 0;  // both channels, when set
  // Called on each request with its number (from 0), before it is served.
  std::function<void(size_t)> on_pull;
};

// Takes each block and sleeps for its duration, as the server would. With
// `fail_after`, the server goes away after that many blocks; with `hold`,
// the first write waits until the stream is interrupted.
class FakeStream : public pulseaudio::PlaybackStream {
 public:
  explicit FakeStream(std::vector<int16_t>* out, std::mutex* lock, uint64_t latency_us = 0)
      : out_(out), lock_(lock), latency_us_(latency_us) {}
  bool Write(const int16_t* samples, size_t frames) override {
    if (hold) {
      std::unique_lock<std::mutex> guard(hold_lock_);
      holding = true;
      hold_wake_.wait(guard, [this] { return interrupted_; });
      return false;
    }
    if (fail_after && writes_++ >= *fail_after) return false;
    {
      std::lock_guard<std::mutex> guard(*lock_);
      out_->insert(out_->end(), samples, samples + frames * 2);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / 48000));
    return true;
  }
  uint64_t LatencyUs() override { return latency_us_; }
  uint64_t QueuedUs() override { return latency_us_; }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(hold_lock_);
    interrupted_ = true;
    hold_wake_.notify_all();
  }
  std::string Error() const override { return "Connection terminated"; }

  std::optional<size_t> fail_after;
  bool hold = false;
  std::atomic<bool> holding{false};

 private:
  std::vector<int16_t>* out_;
  std::mutex* lock_;
  const uint64_t latency_us_;
  size_t writes_ = 0;
  std::mutex hold_lock_;
  std::condition_variable hold_wake_;
  bool interrupted_ = false;
};

TEST(AudioPlayoutDeviceModuleTest, PullsTenMillisecondStereoBlocksAndPlaysSilenceOnUnderrun) {
  std::mutex lock;
  std::vector<int16_t> written;
  // The stream reports 17.5 ms of latency.
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>([&](const auto&, std::string*) {
    return std::make_unique<FakeStream>(&written, &lock, 17500);
  });
  bool available = false;
  EXPECT_EQ(adm->PlayoutIsAvailable(&available), 0);
  EXPECT_TRUE(available);
  available = false;
  EXPECT_EQ(adm->StereoPlayoutIsAvailable(&available), 0);
  EXPECT_TRUE(available);
  uint16_t delay = 0;
  adm->PlayoutDelay(&delay);
  EXPECT_EQ(delay, AudioPlayoutDeviceModule::kTargetBufferMs);

  FakeTransport transport;
  transport.starve = true;
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(adm->InitPlayout(), 0);
  EXPECT_TRUE(adm->PlayoutIsInitialized());
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_TRUE(adm->Playing());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return written.size() >= 9 * 480 * 2;
  }));
  adm->StopPlayout();
  EXPECT_FALSE(adm->Playing());
  adm->PlayoutDelay(&delay);
  EXPECT_EQ(delay, 17) << "the stream's own latency";

  std::lock_guard<std::mutex> guard(lock);
  std::lock_guard<std::mutex> guard2(transport.lock);
  for (const auto& r : transport.requests) {
    EXPECT_EQ(r.samples, 480u);
    EXPECT_EQ(r.bytes_per_sample, 4u) << "bytes per frame of both channels";
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.rate, 48000u);
  }
  ASSERT_EQ(written.size(), transport.requests.size() * 480 * 2);
  // Blocks 1 and 2 carry the signal, block 3 half of it and then silence,
  // and so on.
  size_t frame = 0;
  for (size_t block = 0; block < transport.requests.size(); ++block) {
    for (size_t t = 0; t < 480; ++t) {
      const int16_t left = written[(block * 480 + t) * 2];
      const int16_t right = written[(block * 480 + t) * 2 + 1];
      if ((block + 1) % 3 == 0 && t >= 240) {
        ASSERT_EQ(left, 0);
        ASSERT_EQ(right, 0);
      } else {
        ASSERT_EQ(left, static_cast<int16_t>(frame % 30000));
        ASSERT_EQ(right, static_cast<int16_t>(-(frame % 30000)));
        ++frame;
      }
    }
  }
}

// Hands the playout a stream the test keeps: every call goes to `inner`.
using SharedStream =
    pulseaudio::ForwardingPlaybackStream<std::shared_ptr<pulseaudio::PlaybackStream>>;

// Starts a playout on `stream` and the transport; stopped when it goes.
class Playout {
 public:
  Playout(std::shared_ptr<pulseaudio::PlaybackStream> stream, FakeTransport* transport)
      : adm_(rtc::make_ref_counted<AudioPlayoutDeviceModule>(
            [stream](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
              return std::make_unique<SharedStream>(stream);
            })) {
    adm_->RegisterAudioCallback(transport);
    adm_->InitPlayout();
    adm_->StartPlayout();
  }
  ~Playout() { adm_->StopPlayout(); }
  AudioPlayoutDeviceModule* operator->() { return adm_.get(); }

 private:
  rtc::scoped_refptr<AudioPlayoutDeviceModule> adm_;
};

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A stream that plays each block in its time and notes the marks the
// playout waits for, with when it first waited for each; it runs dry (an
// underrun) at the given times after its opening, and its sink takes
// `chunk_us` at a time.
class AdaptingStream : public pulseaudio::PlaybackStream {
 public:
  AdaptingStream(std::vector<int> underruns_at_ms, uint64_t chunk_us)
      : start_(Clock::now()), dry_at_(std::move(underruns_at_ms)), chunk_us_(chunk_us) {}
  bool Write(const int16_t*, size_t frames) override {
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / 48000));
    std::lock_guard<std::mutex> guard(lock_);
    return !interrupted_;
  }
  Level WaitForLevel(uint64_t us) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (marks_.empty() || marks_.back().first != us) marks_.emplace_back(us, MsSince(start_));
    return interrupted_ ? Level::kFailed : Level::kAtMark;
  }
  uint64_t LatencyUs() override { return 0; }
  uint64_t SinkChunkUs() override { return chunk_us_; }
  uint64_t Underruns() override {
    const double ms = MsSince(start_);
    return static_cast<uint64_t>(
        std::count_if(dry_at_.begin(), dry_at_.end(), [ms](int at) { return at <= ms; }));
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
  }
  // The marks in turn, each with when it was first waited for (ms).
  std::vector<std::pair<uint64_t, double>> marks() {
    std::lock_guard<std::mutex> guard(lock_);
    return marks_;
  }

 private:
  const Clock::time_point start_;
  const std::vector<int> dry_at_;
  const uint64_t chunk_us_;
  std::mutex lock_;
  bool interrupted_ = false;
  std::vector<std::pair<uint64_t, double>> marks_;
};

// The buffer's bounds: an underrun alone (one stall), the underruns of the
// session's first seconds and a burst within one stall leave the pull mark
// at 10 ms; underruns that repeat make it a step of 5 ms longer each, up to
// 25 ms (30 ms of whole latency); and 2 s of clean playing bring it a step
// back down, so that it is back at 10 ms within seconds of the last one. In
// silence each step is made at once; in sound a growth is too, while a
// shrink goes a fraction of a percent at a time (the mark never drops by
// more than a block gives up), so the pulls keep their pace and the jitter
// buffer keeps none of it. A sink that takes more at once than the mark
// holds sets the mark above what it takes, and is logged once.
TEST(AudioPlayoutDeviceModuleTest,
     TheBufferGrowsOnlyForRepeatedUnderrunsAndComesBackWithinSeconds) {
  struct Case {
    const char* what;
    std::vector<int> underruns_at_ms;
    uint64_t chunk_us;
    std::vector<uint64_t> marks;  // in sound: those on whole 5 ms
    double played_ms;  // how long the case plays
    bool sound = false;
  };
  const std::vector<Case> cases = {
      {"clean", {}, 0, {10000}, 1500},
      {"the session's first seconds", {500, 1200, 2000, 2700}, 0, {10000}, 4000},
      {"one stall", {3500}, 0, {10000}, 6000},
      {"a burst within one stall", {3500, 3550, 3650}, 0, {10000}, 6000},
      {"two stalls", {3500, 5000}, 0, {10000, 15000, 10000}, 8000},
      {"a machine that keeps stalling",
       {3300, 3600, 3900, 4200, 4500, 4800},
       0,
       {10000, 15000, 20000, 25000, 20000, 15000, 10000},
       12000},
      {"two stalls, in sound", {3500, 5000}, 0, {10000, 15000, 10000}, 9000, true},
      {"a sink that takes 21.3 ms at once", {}, 21300, {24300}, 1500},
  };
  // A block gives up at most this much of the mark in sound.
  constexpr uint64_t kMostStepUs =
      AudioPlayoutDeviceModule::kMostStretchFrames * 1000000 / 48000 + 1;
  // The cases play at once, each on its own playout.
  struct Run {
    std::shared_ptr<AdaptingStream> stream;
    std::unique_ptr<FakeTransport> transport;
    std::unique_ptr<Playout> playout;
  };
  LogCapture log;
  std::vector<Run> runs;
  const auto start = Clock::now();
  for (const Case& c : cases) {
    Run run{std::make_shared<AdaptingStream>(c.underruns_at_ms, c.chunk_us),
            std::make_unique<FakeTransport>(), nullptr};
    run.transport->silent = !c.sound;
    run.playout = std::make_unique<Playout>(run.stream, run.transport.get());
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(std::max(0.0, c.played_ms - MsSince(start)))));
    runs[i].playout.reset();
    std::vector<uint64_t> marks;
    std::string seen;
    uint64_t before = 0;
    for (const auto& [mark, at] : runs[i].stream->marks()) {
      if (!c.sound || mark % 5000 == 0) marks.push_back(mark);
      seen += std::to_string(mark) + " us at " + std::to_string(at) + " ms\n";
      if (c.sound && mark < before) {
        EXPECT_LE(before - mark, kMostStepUs) << seen;
      }
      before = mark;
    }
    EXPECT_EQ(marks, c.marks) << seen;
    if (c.marks.size() > 1 && !c.underruns_at_ms.empty()) {
      // Back down within the clean spells of its steps, and a little; in
      // sound, and the 1.2 s that each step takes to give up.
      const double last_underrun = c.underruns_at_ms.back();
      const double steps = static_cast<double>(c.marks.size() / 2);
      EXPECT_LE(runs[i].stream->marks().back().second,
                last_underrun + steps * (c.sound ? 3200 : 2000) + 500)
          << seen;
    }
  }
  EXPECT_TRUE(log.Contains("Sound playout buffer 30 ms after an underrun"));
  EXPECT_TRUE(log.Contains("Sound playout buffer 15 ms after a clean spell"));
  EXPECT_FALSE(log.Contains("Sound playout buffer 35 ms"));
  EXPECT_EQ(log.CountContaining("the sink takes 21.3 ms at once; pulling at 24.3 ms"), 1);
}

// A sink on this computer's clock: every `chunk` frames' time it takes
// `chunk` frames from the stream when the stream holds that many (a
// PipeWire sink takes its quantum or nothing), and otherwise plays silence
// for that long (an underrun, once it has played); it takes nothing while
// suspended. It tells its chunk once it has taken three, as a real stream
// learns it, and notes the most the stream held.
class SinkModelStream : public pulseaudio::PlaybackStream {
 public:
  explicit SinkModelStream(int64_t chunk)
      : chunk_(chunk), opened_(Clock::now()), next_take_(opened_), last_take_(opened_) {}
  bool Write(const int16_t*, size_t frames) override {
    std::lock_guard<std::mutex> guard(lock_);
    Advance();
    queued_ += static_cast<int64_t>(frames);
    most_queued_ = std::max(most_queued_, queued_);
    return !interrupted_;
  }
  Level WaitForLevel(uint64_t us) override {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (interrupted_) return Level::kFailed;
        Advance();
        if (queued_ * 1000000 / 48000 <= static_cast<int64_t>(us)) return Level::kAtMark;
        if (Clock::now() - last_take_ >= std::chrono::microseconds(pulseaudio::kStuckAfterUs)) {
          return Level::kStuck;
        }
      }
      std::this_thread::sleep_for(500us);
    }
  }
  uint64_t QueuedUs() override {
    std::lock_guard<std::mutex> guard(lock_);
    Advance();
    return static_cast<uint64_t>(queued_ * 1000000 / 48000);
  }
  uint64_t TakenUs() override {
    std::lock_guard<std::mutex> guard(lock_);
    Advance();
    return static_cast<uint64_t>(taken_ * 1000000 / 48000);
  }
  uint64_t SinkChunkUs() override {
    std::lock_guard<std::mutex> guard(lock_);
    return takes_ >= 3 ? static_cast<uint64_t>(chunk_ * 1000000 / 48000) : 0;
  }
  bool Flush() override {
    std::lock_guard<std::mutex> guard(lock_);
    queued_ = 0;
    ++flushes_;
    return true;
  }
  uint64_t LatencyUs() override { return QueuedUs(); }
  uint64_t Underruns() override {
    std::lock_guard<std::mutex> guard(lock_);
    return underruns_;
  }
  bool Failed() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return interrupted_;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
  }
  void Suspend(bool suspended) {
    std::lock_guard<std::mutex> guard(lock_);
    Advance();
    suspended_ = suspended;
  }
  // Ms since the opening.
  double Now() const { return MsSince(opened_); }
  uint64_t underruns() {
    std::lock_guard<std::mutex> guard(lock_);
    return underruns_;
  }
  int flushes() {
    std::lock_guard<std::mutex> guard(lock_);
    return flushes_;
  }
  // The most the stream held since the last call, in us.
  uint64_t TakeMostQueuedUs() {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t most = most_queued_;
    most_queued_ = queued_;
    return static_cast<uint64_t>(most * 1000000 / 48000);
  }

 private:
  void Advance() {
    const auto period = std::chrono::microseconds(chunk_ * 1000000 / 48000);
    for (const auto now = Clock::now(); next_take_ + period <= now; next_take_ += period) {
      if (suspended_) continue;
      if (queued_ >= chunk_) {
        queued_ -= chunk_;
        taken_ += chunk_;
        ++takes_;
        last_take_ = next_take_ + period;
      } else if (taken_ > 0) {
        ++underruns_;
      }
    }
  }

  const int64_t chunk_;
  const Clock::time_point opened_;
  mutable std::mutex lock_;
  Clock::time_point next_take_, last_take_;
  bool suspended_ = false;
  bool interrupted_ = false;
  int64_t queued_ = 0, most_queued_ = 0, taken_ = 0, takes_ = 0;
  uint64_t underruns_ = 0;
  int flushes_ = 0;
};

// A sink that takes 1024 frames (21.3 ms) at a time and nothing while the
// stream holds less, as PipeWire does at that quantum: the playout writes
// on until it takes, then keeps above what it takes, so that after the
// start it never runs dry, and pulls at the sound's pace.
TEST(AudioPlayoutDeviceModuleTest, ASinkThatTakesAQuantumAtATimePlaysWithoutUnderruns) {
  auto stream = std::make_shared<SinkModelStream>(1024);
  FakeTransport transport;
  std::vector<double> pulls;
  transport.on_pull = [&](size_t) { pulls.push_back(stream->Now()); };
  {
    Playout playout(stream, &transport);
    ASSERT_TRUE(WaitUntil([&] { return stream->Now() >= 500; }));
    const uint64_t after_start = stream->underruns();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stream->underruns(), after_start) << "the sink ran dry after the start";
  }
  std::lock_guard<std::mutex> guard(transport.lock);
  const auto in = std::count_if(pulls.begin(), pulls.end(),
                                [](double at) { return at >= 1000 && at < 2000; });
  EXPECT_NEAR(static_cast<double>(in), 100.0, 10.0) << "pulls in the second second";
}

// A sink that stops taking for 500 ms (suspended, stalled): the pulls go on
// at the sound's pace meanwhile, the stream holds no more than the most a
// sink may take at once, and once the sink takes again what the stream
// held from before is flushed: the stream is back at its mark at once.
TEST(AudioPlayoutDeviceModuleTest, WhileTheSinkTakesNothingThePullsGoOnAndWhatIsStaleIsFlushed) {
  auto stream = std::make_shared<SinkModelStream>(96);
  FakeTransport transport;
  std::vector<double> pulls;
  transport.on_pull = [&](size_t) { pulls.push_back(stream->Now()); };
  uint64_t most_while_suspended = 0, most_after = 0;
  {
    Playout playout(stream, &transport);
    ASSERT_TRUE(WaitUntil([&] { return stream->Now() >= 1000; }));
    stream->Suspend(true);
    stream->TakeMostQueuedUs();
    std::this_thread::sleep_for(500ms);
    most_while_suspended = stream->TakeMostQueuedUs();
    stream->Suspend(false);
    std::this_thread::sleep_for(200ms);
    stream->TakeMostQueuedUs();
    std::this_thread::sleep_for(300ms);
    most_after = stream->TakeMostQueuedUs();
  }
  EXPECT_LE(most_while_suspended,
            AudioPlayoutDeviceModule::kMostAheadUs + 10000) << "written on while suspended";
  EXPECT_EQ(stream->flushes(), 1);
  EXPECT_LE(most_after, AudioPlayoutDeviceModule::kPullAtUs + 10000) << "back at the mark";
  std::lock_guard<std::mutex> guard(transport.lock);
  const auto during = std::count_if(pulls.begin(), pulls.end(),
                                    [](double at) { return at >= 1050 && at < 1450; });
  EXPECT_NEAR(static_cast<double>(during), 40.0, 6.0) << "pulls while the sink took nothing";
}

// The playout thread held up twice for 100 ms, 1.5 s apart (the process
// stopped): the sink runs dry each time, yet the buffer does not grow (no
// larger buffer would have covered such a hold-up), and what the sink
// missed is handed to the jitter buffer as stale, about the hold less what
// the stream held, once for each.
TEST(AudioPlayoutDeviceModuleTest, AHoldUpOfThePlayoutIsStaleSoundNotAReasonToGrow) {
  auto stream = std::make_shared<SinkModelStream>(96);
  FakeTransport transport;
  std::vector<int64_t> stale;
  uint32_t most_buffer_ms = 0;
  std::atomic<AudioPlayoutDeviceModule*> module{nullptr};
  std::atomic<bool> held_twice{false};
  int holds = 0;
  transport.on_pull = [&](size_t) {
    // As the jitter buffer does: takes what is stale.
    if (auto* m = module.load()) {
      if (const int64_t us = m->playout_advance()->stale_us.exchange(0)) stale.push_back(us);
      most_buffer_ms = std::max(most_buffer_ms, m->buffer_ms());
    }
    const double now = stream->Now();
    if (holds < 2 && now >= 3500 + 1500 * holds) {
      ++holds;
      std::this_thread::sleep_for(100ms);
      if (holds == 2) held_twice = true;
    }
  };
  {
    Playout playout(stream, &transport);
    module = playout.operator->();
    ASSERT_TRUE(WaitUntil([&] { return held_twice.load(); }, 10s));
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(stream->underruns(), 0u) << "the sink ran dry";
  EXPECT_EQ(most_buffer_ms, AudioPlayoutDeviceModule::kTargetBufferMs);
  ASSERT_EQ(stale.size(), 2u);
  for (const int64_t us : stale) {
    EXPECT_GE(us, 60000);
    EXPECT_LE(us, 100000);
  }
}

// The server goes away and comes back: one line for each, WebRTC's sound is
// still pulled (and dropped) while there is no stream, and playout goes on
// in the new stream.
TEST(AudioPlayoutDeviceModuleTest, OpensANewStreamAfterTheServerWentAway) {
  LogCapture log;
  std::mutex lock;
  std::vector<int16_t> written;
  std::atomic<int> opened{0};
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
      [&](const auto&, std::string* error) -> std::unique_ptr<pulseaudio::PlaybackStream> {
        const int attempt = opened++;
        if (attempt == 1) {
          *error = "Connection refused";
          return nullptr;
        }
        auto stream = std::make_unique<FakeStream>(&written, &lock);
        if (attempt == 0) stream->fail_after = 5;
        return stream;
      });
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(log.WaitFor("Sound playout lost: Connection terminated"));
  // Without a stream the thread keeps WebRTC's playout going at its pace.
  const auto requests = [&] {
    std::lock_guard<std::mutex> guard(transport.lock);
    return transport.requests.size();
  };
  const size_t at_loss = requests();
  ASSERT_TRUE(WaitUntil([&] { return requests() >= at_loss + 20; }));
  ASSERT_TRUE(log.WaitFor("Sound playout resumed"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return written.size() >= 10 * 480 * 2;
  }));
  adm->StopPlayout();
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Sound playout started",
                                                       "Sound playout lost: Connection terminated",
                                                       "Sound playout resumed",
                                                       "Sound playout stopped"}));
}

// The server ends the stream while it stays reachable (its sink went away
// with nowhere to move it): a new stream opens at once rather than after
// the 0.5 s a lost server waits; a second such end within a second of the
// first waits as for a lost server, so that a server that ends every
// stream is not asked in a tight loop.
TEST(AudioPlayoutDeviceModuleTest, AStreamTheServerEndedIsOpenedAgainAtOnce) {
  class EndingStream : public FakeStream {
   public:
    using FakeStream::FakeStream;
    bool Ended() const override { return true; }
  };
  std::mutex lock;
  std::vector<int16_t> written;
  std::vector<Clock::time_point> opened;
  std::mutex opened_lock;
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
      [&](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
        std::lock_guard<std::mutex> guard(opened_lock);
        opened.push_back(Clock::now());
        auto stream = std::make_unique<EndingStream>(&written, &lock);
        if (opened.size() <= 2) stream->fail_after = 5;
        return stream;
      });
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(opened_lock);
    return opened.size() >= 3;
  }));
  adm->StopPlayout();
  std::lock_guard<std::mutex> guard(opened_lock);
  // Five blocks of 10 ms, then the end, then the next opening.
  EXPECT_LT(opened[1] - opened[0], 150ms) << "opened again at once";
  EXPECT_GE(opened[2] - opened[1], 450ms) << "not again within a second";
}

// A server that takes nothing (a suspended sink) does not hold up the end of
// playout.
TEST(AudioPlayoutDeviceModuleTest, StopInterruptsAWriteTheServerHoldsUp) {
  std::mutex lock;
  std::vector<int16_t> written;
  std::atomic<FakeStream*> held{nullptr};
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>([&](const auto&, std::string*) {
    auto stream = std::make_unique<FakeStream>(&written, &lock);
    stream->hold = true;
    held = stream.get();
    return stream;
  });
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(WaitUntil([&] { return held.load() && held.load()->holding; }));
  adm->StopPlayout();
  EXPECT_FALSE(adm->Playing());
}

// A block is made when the stream asks for more, not as soon as the last
// one went in: made earlier, it would wait for room and play that much
// later. This stream asks for more only when the test says so.
TEST(AudioPlayoutDeviceModuleTest, MakesEachBlockOnlyWhenTheStreamAsksForMore) {
  class AskingStream : public pulseaudio::PlaybackStream {
   public:
    bool Write(const int16_t*, size_t) override { return true; }
    bool WaitForRoom() override {
      std::unique_lock<std::mutex> guard(lock);
      waiting = true;
      wake.wait(guard, [this] { return asks > 0 || interrupted; });
      waiting = false;
      if (interrupted) return false;
      --asks;
      return true;
    }
    uint64_t LatencyUs() override { return 0; }
    void Interrupt() override {
      std::lock_guard<std::mutex> guard(lock);
      interrupted = true;
      wake.notify_all();
    }
    void Ask() {
      std::lock_guard<std::mutex> guard(lock);
      ++asks;
      wake.notify_all();
    }
    bool Waiting() {
      std::lock_guard<std::mutex> guard(lock);
      return waiting;
    }
    std::mutex lock;
    std::condition_variable wake;
    int asks = 0;
    bool waiting = false;
    bool interrupted = false;
  };
  std::atomic<AskingStream*> stream{nullptr};
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>([&](const auto&, std::string*) {
    auto made = std::make_unique<AskingStream>();
    stream = made.get();
    return made;
  });
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  const auto requests = [&] {
    std::lock_guard<std::mutex> guard(transport.lock);
    return transport.requests.size();
  };
  for (size_t asked = 0; asked < 3; ++asked) {
    ASSERT_TRUE(WaitUntil([&] { return stream.load() && stream.load()->Waiting(); }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(requests(), asked) << "a block was made before the stream asked for it";
    stream.load()->Ask();
    ASSERT_TRUE(WaitUntil([&] { return requests() == asked + 1; }));
  }
  adm->StopPlayout();
}

// A stream on a simulated clock (in frames): its sink plays from the first
// write on, and takes what is written in steps of `grant` frames, so that
// the room to write appears in such steps, as a server that asks for that
// much at a time gives it. It holds up to `capacity` frames. After `limit`
// frames it waits for the end of playout.
class SimStream : public pulseaudio::PlaybackStream {
 public:
  SimStream(int64_t grant, int64_t capacity, int64_t limit)
      : grant_(grant), capacity_(capacity), limit_(limit) {}
  bool Write(const int16_t* samples, size_t frames) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (interrupted_) return false;
    out_.insert(out_.end(), samples, samples + frames * 2);
    if (!started_) {
      started_ = true;
      start_ = now_;
    }
    for (int64_t left = static_cast<int64_t>(frames); left > 0;) {
      const int64_t room = capacity_ - (written_ - Granted());
      if (room <= 0) {
        now_ = start_ + Granted() + grant_;
        continue;
      }
      const int64_t n = std::min(room, left);
      written_ += n;
      left -= n;
    }
    return true;
  }
  Level WaitForLevel(uint64_t us) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (written_ >= limit_) wake_.wait(guard, [this] { return interrupted_; });
    if (interrupted_) return Level::kFailed;
    const int64_t most = static_cast<int64_t>(us) * 48000 / 1000000;
    const int64_t queued = written_ - Played();
    if (queued > most) now_ += queued - most;
    pulls_.push_back(now_);
    return Level::kAtMark;
  }
  uint64_t QueuedUs() override { return LatencyUs(); }
  uint64_t LatencyUs() override {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<uint64_t>((written_ - Played()) * 1000000 / 48000);
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
    wake_.notify_all();
  }
  // When each pull came, in frames of the sink's clock.
  std::vector<int64_t> pulls() {
    std::lock_guard<std::mutex> guard(lock_);
    return pulls_;
  }
  std::vector<int16_t> out() {
    std::lock_guard<std::mutex> guard(lock_);
    return out_;
  }
  bool done() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_ >= limit_;
  }

 private:
  int64_t Played() const { return started_ ? now_ - start_ : 0; }
  int64_t Granted() const { return Played() / grant_ * grant_; }

  const int64_t grant_, capacity_, limit_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool interrupted_ = false;
  bool started_ = false;
  int64_t now_ = 0, start_ = 0, written_ = 0;
  std::vector<int64_t> pulls_;
  std::vector<int16_t> out_;
};

// Plays on a SimStream until it is done; at pull `cut_at` the jitter buffer
// asks the playout to run `cut` frames earlier (later, when negative).
std::shared_ptr<SimStream> PlayOnSimStream(int64_t grant, int cut, double tone_hz,
                                           size_t cut_at = 20, int64_t blocks = 400,
                                           bool silent = false) {
  constexpr int64_t kBlock = 480;
  const int64_t pull_at = AudioPlayoutDeviceModule::kPullAtUs * 48 / 1000;
  // Room for a block whenever a pull comes: the buffer of a server that
  // asks for `grant` at a time.
  auto stream = std::make_shared<SimStream>(grant, pull_at + grant + kBlock,
                                            pull_at + blocks * kBlock - cut);
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
      [&](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
        return std::make_unique<SharedStream>(stream);
      });
  FakeTransport transport;
  transport.tone_hz = tone_hz;
  transport.silent = silent;
  auto advance = adm->playout_advance();
  transport.on_pull = [&](size_t request) {
    if (request == cut_at) advance->us = static_cast<int64_t>(cut) * 1000000 / 48000;
  };
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  EXPECT_TRUE(WaitUntil([&] { return stream->done(); }));
  adm->StopPlayout();
  return stream;
}

// The sink's room appears in steps of 5 ms or 21 ms (servers differ), yet
// each pull comes when the stream is down to its mark: 10 ms of the sink's
// clock after the last, or less (more) by what the block before gave up to
// (took on for) the jitter buffer's change. So the pulls move by the change
// asked for, never by a step of the server's.
TEST(AudioPlayoutDeviceModuleTest, ThePullsMoveByWhatTheJitterBufferAsksNotByTheServersSteps) {
  struct Case {
    int64_t grant;
    int cut;
  };
  for (const Case& c : std::vector<Case>{{240, 0}, {240, 96}, {1008, 0}, {1008, 240},
                                         {1008, -96}}) {
    SCOPED_TRACE(testing::Message() << c.grant << " frames a step, " << c.cut << " cut");
    const auto stream = PlayOnSimStream(c.grant, c.cut, 0);
    const auto pulls = stream->pulls();
    ASSERT_GE(pulls.size(), 300u);
    int64_t moved = 0;
    for (size_t i = 1; i < 300; ++i) {
      const int64_t step = pulls[i] - pulls[i - 1];
      ASSERT_LE(std::abs(480 - step), std::abs(c.cut)) << "pull " << i;
      ASSERT_LE(std::abs(480 - step), AudioPlayoutDeviceModule::kMostStretchFrames) << "pull " << i;
      moved += 480 - step;
    }
    EXPECT_EQ(moved, c.cut) << "all that was asked, and no more";
  }
}

// Through silence the change is made at once: silent blocks are cut (all
// of one, and more of the next) or padded with silence, so that the pulls
// move by all that was asked within a pull or three, where sound takes a
// second or more.
TEST(AudioPlayoutDeviceModuleTest, InSilenceTheChangeIsMadeAtOnce) {
  for (const int cut : {96, 700, -300}) {
    SCOPED_TRACE(testing::Message() << cut << " cut");
    const auto stream = PlayOnSimStream(240, cut, 0, 20, 400, true);
    const auto pulls = stream->pulls();
    ASSERT_GE(pulls.size(), 300u);
    // The mark of a new stream is filled with silence before the first
    // pull; from then on every pull is 480 frames after the last but for
    // the change.
    int64_t moved = 0;
    size_t last_moved = 0;
    for (size_t i = 2; i < 300; ++i) {
      const int64_t step = pulls[i] - pulls[i - 1];
      if (step != 480) last_moved = i;
      moved += 480 - step;
    }
    EXPECT_EQ(moved, cut) << "all that was asked, and no more";
    EXPECT_LE(last_moved, 24u) << "asked at pull 20";
    const auto out = stream->out();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  }
}

// The playout runs earlier by resampling its blocks a fraction of a percent
// shorter, not by cutting sound out: sines low and high keep their level
// all the way across (a cross-fade between frames a cut apart cancels
// them), and the sound is as much shorter as was asked.
TEST(AudioPlayoutDeviceModuleTest, RunningEarlierKeepsTheLevelOfLowAndHighSines) {
  for (const double hz : {100.0, 1000.0}) {
    for (const int cut : {96, 120, 240}) {
      SCOPED_TRACE(testing::Message() << hz << " Hz cut by " << cut);
      const auto stream = PlayOnSimStream(240, cut, hz);
      const auto out = stream->out();
      const size_t pull_at = AudioPlayoutDeviceModule::kPullAtUs * 48 / 1000;
      ASSERT_GE(out.size() / 2, pull_at + 390 * 480 - cut);
      // The level over 20 ms windows (whole periods of both sines), after
      // the silence a new stream starts with.
      double least = 1e9, most = 0;
      for (size_t at = pull_at; at + 960 <= out.size() / 2; at += 48) {
        double sum = 0;
        for (size_t i = at; i < at + 960; ++i) sum += static_cast<double>(out[2 * i]) * out[2 * i];
        const double rms = std::sqrt(sum / 960);
        least = std::min(least, rms);
        most = std::max(most, rms);
      }
      EXPECT_GT(20 * std::log10(least / (16383 / std::sqrt(2.0))), -1.0);
      EXPECT_LT(20 * std::log10(most / (16383 / std::sqrt(2.0))), 1.0);
    }
  }
}

// The sound server went away and came back: the new stream is first filled
// up to the pull mark with silence, so its first pulls come 10 ms apart
// rather than two or three at once (which would take the jitter buffer
// short); and a change the jitter buffer asked for while there was no
// stream is dropped, not applied stale to the new stream's first blocks.
TEST(AudioPlayoutDeviceModuleTest, ANewStreamStartsAtThePaceOfTheSoundWithNothingStale) {
  // The silence a new stream is filled with, in frames.
  constexpr int64_t kPullAt = AudioPlayoutDeviceModule::kPullAtUs * 48 / 1000;
  LogCapture log;
  std::mutex lock;
  std::vector<int16_t> written;
  std::atomic<int> opened{0};
  std::shared_ptr<SimStream> second;
  std::mutex second_lock;
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
      [&](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
        if (opened++ == 0) {
          auto stream = std::make_unique<FakeStream>(&written, &lock);
          stream->fail_after = 5;
          return stream;
        }
        std::lock_guard<std::mutex> guard(second_lock);
        second = std::make_shared<SimStream>(240, kPullAt + 240 + 480, kPullAt + 50 * 480);
        return std::make_unique<SharedStream>(second);
      });
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(log.WaitFor("Sound playout lost"));
  adm->playout_advance()->us = 5000;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(second_lock);
    return second && second->done();
  }));
  adm->StopPlayout();
  const auto pulls = second->pulls();
  ASSERT_GE(pulls.size(), 50u);
  for (size_t i = 1; i < 50; ++i) EXPECT_EQ(pulls[i] - pulls[i - 1], 480) << "pull " << i;
  EXPECT_EQ(second->out().size(), static_cast<size_t>(kPullAt + 50 * 480) * 2u)
      << "whole blocks after the silence";
}

TEST(AudioPlayoutDeviceModuleTest, WithoutAServerOneLineAndTheSessionGoesOn) {
  LogCapture log;
  velmora::test::TempDir dir;
  setenv("PULSE_SERVER", ("unix:" + dir.File("none")).c_str(), 1);
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>();
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(log.WaitFor("Sound playout unavailable"));
  adm->StopPlayout();
  EXPECT_EQ(log.CountContaining("Sound playout"), 1);
  unsetenv("PULSE_SERVER");
}

// A server that takes the connection and never answers (a hung one) does
// not hold up the end of playout, and with it WebRTC's thread that closes
// the connection: the stop comes within a second, while the opening would
// wait for seconds.
TEST(AudioPlayoutDeviceModuleTest, StopDoesNotWaitForAServerThatNeverAnswers) {
  velmora::test::TempDir dir;
  pulseaudio::testing::SilentServer server(dir.File("native"));
  ASSERT_TRUE(server.ok());
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>();
  FakeTransport transport;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  ASSERT_TRUE(WaitUntil([&] { return server.accepted() > 0; }));
  std::this_thread::sleep_for(100ms);  // the opening now waits for the answer
  const auto start = std::chrono::steady_clock::now();
  adm->StopPlayout();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(adm->Playing());
  unsetenv("PULSE_SERVER");
}

TEST(AudioPlayoutDeviceModuleTest, PlaysToTheDefaultSink) {
  velmora::test::PulseServer pulse({"speakers"});
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.UseInThisProcess();
  velmora::test::MonitorCapture monitor("speakers");

  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>();
  FakeTransport transport;
  transport.tones = true;
  adm->RegisterAudioCallback(&transport);
  adm->InitPlayout();
  adm->StartPlayout();
  std::this_thread::sleep_for(1s);
  adm->StopPlayout();
  monitor.Stop();
  {
    // Paced by the server: about one second's worth was asked for, at most
    // (a loaded machine may serve fewer blocks, never many more).
    std::lock_guard<std::mutex> guard(transport.lock);
    EXPECT_GT(transport.requests.size(), 30u);
    EXPECT_LT(transport.requests.size(), 120u);
  }
  const auto recorded = monitor.Samples();
  double best = 0;
  size_t at = 0;
  for (size_t begin = 0; begin + 4800 <= recorded.size() / 2; begin += 2400) {
    const double a = velmora::test::ToneAmplitude(recorded, 0, 440, begin, 4800);
    if (a > best) best = a, at = begin;
  }
  EXPECT_NEAR(best, 0.5, 0.05);
  EXPECT_NEAR(velmora::test::ToneAmplitude(recorded, 1, 1000, at, 4800), 0.5, 0.05);
  EXPECT_LT(velmora::test::ToneAmplitude(recorded, 0, 1000, at, 4800), 0.02);
  // What the module reports is the stream's measured latency: some, and no
  // more than the small buffer holds.
  uint16_t delay = 0;
  adm->PlayoutDelay(&delay);
  EXPECT_GT(delay, 0);
  EXPECT_LT(delay, 40);
}

// The playout on the sound servers and sinks users have, the sink's monitor
// recorded: a null sink, a sink with a latency of its own (a pipe sink that
// takes 21.3 ms at a time), PipeWire's server, and PipeWire with its
// quantum forced to 1024 frames. The sound plays without a gap from its
// start, but for what the machine held a processor for.
TEST(AudioPlayoutDeviceModuleTest, PlaysWithoutGapsOnTheServersUsersHave) {
  struct Case {
    const char* what;
    velmora::test::PulseServer::Kind kind;
    bool fixed_latency;
    uint32_t quantum;
  };
  using Kind = velmora::test::PulseServer::Kind;
  for (const Case& c : std::vector<Case>{{"null sink", Kind::kPulseAudio, false, 0},
                                         {"pipe sink", Kind::kPulseAudio, true, 0},
                                         {"PipeWire", Kind::kPipeWire, false, 0},
                                         {"PipeWire at 1024", Kind::kPipeWire, false, 1024}}) {
    SCOPED_TRACE(c.what);
    velmora::test::PulseServer::Options options;
    options.kind = c.kind;
    if (c.fixed_latency) options.fixed_latency_sinks = {"speakers"};
    velmora::test::PulseServer pulse({"speakers"}, options);
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    pulse.UseInThisProcess();
    if (c.quantum > 0) {
      ASSERT_TRUE(velmora::test::ForcePipeWireQuantum(pulse, c.quantum));
    }
    LogCapture log;
    velmora::test::MonitorCapture monitor("speakers");
    std::optional<velmora::test::ProcessorHoldWatch> holds;
    holds.emplace();
    {
      auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>();
      FakeTransport transport;
      transport.tones = true;
      adm->RegisterAudioCallback(&transport);
      adm->InitPlayout();
      adm->StartPlayout();
      std::this_thread::sleep_for(2500ms);
      adm->StopPlayout();
    }
    std::this_thread::sleep_for(100ms);
    monitor.Stop();
    const double longest_hold_ms = holds->longest_ms();
    holds.reset();
    const auto recorded = monitor.Samples();
    const size_t first = velmora::test::FirstSoundFrame(recorded, 0, 0);
    ASSERT_LT(first, recorded.size() / 2) << "no sound";
    // Up to the last 100 ms before the stop.
    size_t last = first;
    for (size_t at = first; at < recorded.size() / 2;
         at = velmora::test::FirstSoundFrame(recorded, 0, at + 240)) {
      last = at;
    }
    const size_t span = last > first + 4800 ? last - first - 4800 : 0;
    ASSERT_GE(span, 48000u * 3 / 2) << "the sound's span";
    const double gap = velmora::test::LongestGapMs(recorded, first, span);
    EXPECT_LE(gap, std::max(30.0, longest_hold_ms + 10))
        << "the longest hold of a processor: " << longest_hold_ms << " ms\n"
        << ::testing::PrintToString(log.Messages());
    std::printf("%s: longest gap %.0f ms over %.0f ms, longest hold %.0f ms\n", c.what, gap,
                span * 1000.0 / 48000, longest_hold_ms);
    if (c.quantum > 0) velmora::test::ForcePipeWireQuantum(pulse, 0);
  }
}

}  // namespace
}  // namespace remoting
