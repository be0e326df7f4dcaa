// The viewer's playout device module: what WebRTC is asked for, what
// reaches the stream, underruns, no server, and real playout to a sink.
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
      if (tone_hz > 0) {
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

// A stream that plays each block in its time and notes the marks the
// playout waits for and the latencies it asks; it runs dry (an underrun)
// `underruns` times, at write `first` and every `every` writes after it,
// and the server keeps `kept_us` for it.
class AdaptingStream : public pulseaudio::PlaybackStream {
 public:
  AdaptingStream(uint64_t kept_us, uint64_t underruns, size_t first, size_t every)
      : kept_us_(kept_us), dry_(underruns), first_(first), every_(every) {}
  bool Write(const int16_t*, size_t frames) override {
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / 48000));
    std::lock_guard<std::mutex> guard(lock_);
    if (interrupted_) return false;
    ++writes_;
    if (underruns_ < dry_ && writes_ >= first_ && (writes_ - first_) % every_ == 0) ++underruns_;
    return true;
  }
  bool WaitUntilQueuedAtMost(uint64_t us) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (marks_.empty() || marks_.back() != us) marks_.push_back(us);
    return !interrupted_;
  }
  uint64_t LatencyUs() override { return 0; }
  uint64_t BufferTargetUs() override { return kept_us_; }
  uint64_t Underruns() override {
    std::lock_guard<std::mutex> guard(lock_);
    return underruns_;
  }
  void SetTargetLatency(uint32_t ms) override {
    std::lock_guard<std::mutex> guard(lock_);
    asked_.push_back(ms);
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
  }
  size_t writes() {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
  }
  std::vector<uint64_t> marks() {
    std::lock_guard<std::mutex> guard(lock_);
    return marks_;
  }
  std::vector<uint32_t> asked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
  }

 private:
  const uint64_t kept_us_;
  const uint64_t dry_;
  const size_t first_, every_;
  std::mutex lock_;
  bool interrupted_ = false;
  size_t writes_ = 0;
  uint64_t underruns_ = 0;
  std::vector<uint64_t> marks_;
  std::vector<uint32_t> asked_;
};

// Each underrun makes the buffer a step longer, up to its bound: the pull
// mark of the stream's own buffer rises by the step and the stream asks the
// server for twice that more latency (the server hands half of it to the
// sink). Underruns in the stream's first second, or a burst of them in one
// stall, count for nothing or once. A sink that makes the server keep more
// than a block above the mark sets the mark instead (it takes that much at
// once), and is logged once; a stream whose sink keeps nothing unusual logs
// nothing.
TEST(AudioPlayoutDeviceModuleTest, TheBufferGrowsAtEachUnderrunUpToItsBoundAndFollowsTheSink) {
  struct Case {
    uint64_t kept_us;
    uint64_t underruns;
    size_t first, every;  // writes of 10 ms
    std::vector<uint64_t> marks;
    std::vector<uint32_t> asked;
    uint32_t buffer_ms;
    bool logged;
  };
  const std::vector<Case> cases = {
      // A null sink's stream: the server keeps 12.5 ms.
      {12500, 0, 1, 1, {10000}, {}, 15, false},
      {12500, 2, 120, 25, {10000, 15000, 20000}, {25, 35}, 25, false},
      {12500, 9, 120, 25, {10000, 15000, 20000, 25000, 30000, 35000}, {25, 35, 45, 55, 65}, 40,
       false},
      // While the session starts, and within one stall.
      {12500, 5, 2, 1, {10000}, {}, 15, false},
      {12500, 4, 120, 2, {10000, 15000}, {25}, 20, false},
      // A sink that takes 21.3 ms at a time: the server keeps 31.3 ms.
      {31300, 0, 1, 1, {21300}, {}, 15, true},
      {31300, 3, 120, 25, {21300, 25000}, {25, 35, 45}, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kept_us << " us kept, " << c.underruns << " underruns");
    LogCapture log;
    auto stream = std::make_shared<AdaptingStream>(c.kept_us, c.underruns, c.first, c.every);
    auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
        [&](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
          class Shared : public pulseaudio::PlaybackStream {
           public:
            explicit Shared(std::shared_ptr<AdaptingStream> s) : s_(std::move(s)) {}
            bool Write(const int16_t* samples, size_t frames) override {
              return s_->Write(samples, frames);
            }
            bool WaitUntilQueuedAtMost(uint64_t us) override {
              return s_->WaitUntilQueuedAtMost(us);
            }
            uint64_t LatencyUs() override { return s_->LatencyUs(); }
            uint64_t BufferTargetUs() override { return s_->BufferTargetUs(); }
            uint64_t Underruns() override { return s_->Underruns(); }
            void SetTargetLatency(uint32_t ms) override { s_->SetTargetLatency(ms); }
            void Interrupt() override { s_->Interrupt(); }

           private:
            std::shared_ptr<AdaptingStream> s_;
          };
          return std::make_unique<Shared>(stream);
        });
    FakeTransport transport;
    adm->RegisterAudioCallback(&transport);
    adm->InitPlayout();
    adm->StartPlayout();
    ASSERT_TRUE(WaitUntil([&] { return stream->writes() >= c.first + c.underruns * c.every + 5; },
                          10s));
    adm->StopPlayout();
    EXPECT_EQ(stream->marks(), c.marks);
    EXPECT_EQ(stream->asked(), c.asked);
    EXPECT_EQ(adm->buffer_ms(), c.buffer_ms);
    EXPECT_EQ(log.Contains("the sink has the server keep 31 ms"), c.logged);
    EXPECT_EQ(log.Contains("Sound playout buffer 20 ms after an underrun"), c.buffer_ms > 15);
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
  bool WaitUntilQueuedAtMost(uint64_t us) override {
    std::unique_lock<std::mutex> guard(lock_);
    if (written_ >= limit_) wake_.wait(guard, [this] { return interrupted_; });
    if (interrupted_) return false;
    const int64_t most = static_cast<int64_t>(us) * 48000 / 1000000;
    const int64_t queued = written_ - Played();
    if (queued > most) now_ += queued - most;
    pulls_.push_back(now_);
    return true;
  }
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
                                           size_t cut_at = 20, int64_t blocks = 400) {
  constexpr int64_t kBlock = 480;
  const int64_t pull_at = AudioPlayoutDeviceModule::kPullAtUs * 48 / 1000;
  // Room for a block whenever a pull comes: the buffer of a server that
  // asks for `grant` at a time.
  auto stream = std::make_shared<SimStream>(grant, pull_at + grant + kBlock,
                                            pull_at + blocks * kBlock - cut);
  auto adm = rtc::make_ref_counted<AudioPlayoutDeviceModule>(
      [&](const auto&, std::string*) -> std::unique_ptr<pulseaudio::PlaybackStream> {
        class Shared : public pulseaudio::PlaybackStream {
         public:
          explicit Shared(std::shared_ptr<SimStream> s) : s_(std::move(s)) {}
          bool Write(const int16_t* samples, size_t frames) override {
            return s_->Write(samples, frames);
          }
          bool WaitUntilQueuedAtMost(uint64_t us) override { return s_->WaitUntilQueuedAtMost(us); }
          uint64_t LatencyUs() override { return s_->LatencyUs(); }
          void Interrupt() override { s_->Interrupt(); }

         private:
          std::shared_ptr<SimStream> s_;
        };
        return std::make_unique<Shared>(stream);
      });
  FakeTransport transport;
  transport.tone_hz = tone_hz;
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
        class Shared : public pulseaudio::PlaybackStream {
         public:
          explicit Shared(std::shared_ptr<SimStream> s) : s_(std::move(s)) {}
          bool Write(const int16_t* samples, size_t frames) override {
            return s_->Write(samples, frames);
          }
          bool WaitUntilQueuedAtMost(uint64_t us) override { return s_->WaitUntilQueuedAtMost(us); }
          uint64_t LatencyUs() override { return s_->LatencyUs(); }
          void Interrupt() override { s_->Interrupt(); }

         private:
          std::shared_ptr<SimStream> s_;
        };
        std::lock_guard<std::mutex> guard(second_lock);
        second = std::make_shared<SimStream>(240, kPullAt + 240 + 480, kPullAt + 50 * 480);
        return std::make_unique<Shared>(second);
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

}  // namespace
}  // namespace remoting
