// WebRTC's real jitter buffer with the viewer's controller, on a simulated
// clock: packets of linear sound sent on the host's clock, arriving with
// jitter and loss, and pulled every 10 ms of the viewer's sound card, whose
// pace follows what the jitter buffer asks of the playout (as the playout
// device module does).
#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <cstdio>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/neteq/neteq.h"
#include "api/rtp_headers.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "system_wrappers/include/clock.h"

namespace remoting {
namespace {

constexpr int kRate = 48000;
constexpr int kPullFrames = kRate / 100;
constexpr int kPayloadType = 96;
// The playout's most change of a block, as the playout device module makes.
constexpr int kMostStretchFrames = 2;

// Sample n of the host's sound.
using Sound = std::function<int16_t(int64_t n)>;

Sound Tone(double hz, double amplitude) {
  return [=](int64_t n) {
    return static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(n) / kRate));
  };
}

struct Link {
  int packet_ms = 10;
  double viewer_ppm = 0;  // how much faster the viewer's sound card runs
  double loss = 0;        // share of packets lost
  int64_t jitter_us = 0;  // each arrival is late by up to this much
  int64_t lead_us = 0;    // how far the first packet arrives before a pull
  int start_packets = 1;  // packets the first pull finds
  // Stalls of the sound's path (a starved sender, receiver or sound
  // server): from `first_stall_ms` on, every `stall_every_ms`, whatever is
  // sent within `stall_ms` arrives at once at its end.
  int64_t first_stall_ms = -1;
  int64_t stall_every_ms = 0;
  int64_t stall_ms = 0;
  int stalls = 0;
  // The viewer held up (the process stopped) for the first stall too: no
  // pull comes during it, and the playout then says the sink missed all of
  // it but the 10 ms its stream held.
  bool viewer_held = false;
  // The viewer's sink ran dry once at `dry_at_ms`: its pulls come
  // `dry_ms` later from then on, and the playout says its timing moved.
  int64_t dry_at_ms = -1;
  int64_t dry_ms = 0;
};

struct Playback {
  std::vector<int> level_ms;         // buffered after each pull
  std::vector<uint64_t> concealed;   // concealed samples so far, after each pull
  std::vector<int> lost_before;      // packets lost so far, by pull
  std::vector<int16_t> played;       // everything pulled (mono), when asked for
  std::vector<uint64_t> flushes;    // times the buffer was emptied so far, after each pull
  std::vector<int64_t> asked_us;     // the playout change asked for, after each pull
};

// Mono 16-bit linear sound, one packet per `packet_ms`, from the host's
// clock (true time) over a link; pulls on the viewer's clock.
Playback Simulate(const webrtc::NetEqFactory& factory, std::shared_ptr<PlayoutAdvance> advance,
             const Link& link, const Sound& sound, int pulls, uint32_t seed = 1,
             bool keep_sound = false) {
  webrtc::SimulatedClock clock(1000000);
  webrtc::NetEq::Config config;
  config.sample_rate_hz = kRate;
  config.enable_fast_accelerate = true;
  auto neteq =
      factory.CreateNetEq(config, webrtc::CreateBuiltinAudioDecoderFactory(), &clock);
  EXPECT_TRUE(neteq->RegisterPayloadType(kPayloadType, webrtc::SdpAudioFormat("L16", kRate, 1)));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const int packet_frames = link.packet_ms * kRate / 1000;
  const int64_t packet_us = link.packet_ms * 1000;
  const int64_t t0 = clock.TimeInMicroseconds();
  // The start packets arrive at once; packet k after them is sent k packets
  // later, and arrives up to `jitter_us` after that (or not at all). The
  // first pull comes `lead_us` after the start.
  struct Packet {
    int64_t arrival_us;
    bool lost;
  };
  auto make_packet = [&](int64_t k) {
    const int64_t sent = t0 + std::max<int64_t>(0, k - link.start_packets + 1) * packet_us;
    const double jitter = unit(random);
    const bool lost = unit(random) < link.loss && k >= link.start_packets;
    int64_t arrival =
        sent + (k < link.start_packets ? 0 : static_cast<int64_t>(jitter * link.jitter_us));
    for (int i = 0; link.first_stall_ms >= 0 && i < link.stalls; ++i) {
      const int64_t from = t0 + (link.first_stall_ms + i * link.stall_every_ms) * 1000;
      const int64_t to = from + link.stall_ms * 1000;
      if (sent >= from && sent < to) arrival = std::max(arrival, to);
    }
    return Packet{arrival, lost};
  };
  int64_t k = 0;
  Packet next = make_packet(k);
  int lost = 0;
  int64_t next_pull_us = t0 + link.lead_us;
  Playback run;
  webrtc::AudioFrame frame;
  bool held = false;
  bool dry = false;
  for (int pull = 0; pull < pulls; ++pull) {
    if (link.dry_at_ms >= 0 && !dry && next_pull_us >= t0 + link.dry_at_ms * 1000) {
      dry = true;
      next_pull_us += link.dry_ms * 1000;
      ++advance->moves;
    }
    const int64_t held_from = t0 + link.first_stall_ms * 1000;
    if (link.viewer_held && !held && next_pull_us >= held_from) {
      held = true;
      next_pull_us = held_from + link.stall_ms * 1000;
      advance->stale_us = (link.stall_ms - 10) * 1000;
    }
    for (; next.arrival_us <= next_pull_us; next = make_packet(++k)) {
      if (next.arrival_us > clock.TimeInMicroseconds()) {
        clock.AdvanceTimeMicroseconds(next.arrival_us - clock.TimeInMicroseconds());
      }
      if (next.lost) {
        ++lost;
        continue;
      }
      const int64_t first = k * packet_frames;
      webrtc::RTPHeader header;
      header.payloadType = kPayloadType;
      header.sequenceNumber = static_cast<uint16_t>(k + 1);
      header.timestamp = static_cast<uint32_t>(1000 + first);
      header.ssrc = 0x1234;
      std::vector<uint8_t> payload;
      for (int i = 0; i < packet_frames; ++i) {
        const auto s = static_cast<uint16_t>(sound(first + i));
        payload.push_back(static_cast<uint8_t>(s >> 8));
        payload.push_back(static_cast<uint8_t>(s & 0xff));
      }
      EXPECT_EQ(0, neteq->InsertPacket(header, payload));
    }
    clock.AdvanceTimeMicroseconds(next_pull_us - clock.TimeInMicroseconds());
    bool muted = false;
    EXPECT_EQ(webrtc::NetEq::kOK, neteq->GetAudio(&frame, &muted));
    run.level_ms.push_back(neteq->GetOperationsAndState().current_buffer_size_ms);
    const auto stats = neteq->GetLifetimeStatistics();
    run.concealed.push_back(stats.concealed_samples);
    run.flushes.push_back(neteq->GetOperationsAndState().packet_buffer_flushes);
    run.lost_before.push_back(lost);
    run.asked_us.push_back(advance ? advance->us.load() : 0);
    if (keep_sound) {
      run.played.insert(run.played.end(), frame.data(), frame.data() + frame.samples_per_channel_);
    }
    // The playout writes the block a little shorter or longer when asked;
    // the next pull comes when the sound card has played it.
    const int written =
        kPullFrames - (advance ? TakeStretchFrames(*advance, kRate, kMostStretchFrames) : 0);
    next_pull_us += static_cast<int64_t>(std::llround(written * 1e6 / kRate /
                                                      (1 + link.viewer_ppm * 1e-6)));
  }
  return run;
}

double Mean(const std::vector<int>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from);
}

// Ten simulated minutes of a tone over a link whose sound cards drift apart
// and which loses packets. The level stays where it settled, below stock
// WebRTC's on the same link, and once settled nothing is concealed but the
// packets that were lost.
TEST(LowDelayJitterBufferTest, FollowsTheHostsClockThroughDriftAndLoss) {
  struct Case {
    int packet_ms;
    double ppm;
    double loss;
  };
  const std::vector<Case> cases = {
      {20, 100, 0.01}, {20, -100, 0.01}, {20, 300, 0.01}, {20, -300, 0.01},
      {20, 100, 0.05}, {20, -100, 0.05}, {20, 300, 0.05}, {20, -300, 0.05},
      {10, 300, 0.05}, {10, -300, 0.05},
  };
  constexpr int kPulls = 60000;    // 10 minutes
  constexpr int kSettled = 6000;   // after the first minute
  constexpr int kMinute = 6000;
  // The cases run side by side: each is ten minutes of WebRTC's buffer twice.
  struct Result {
    Playback ours, stock;
  };
  std::vector<Result> results(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      const Case& c = cases[i];
      Link link;
      link.packet_ms = c.packet_ms;
      link.viewer_ppm = c.ppm;
      link.loss = c.loss;
      link.jitter_us = 3000;
      link.lead_us = 5000;
      link.start_packets = 40 / c.packet_ms;  // the stream starts with 40 ms buffered
      const Sound tone = Tone(440, 8000);
      auto advance = std::make_shared<PlayoutAdvance>();
      results[i].ours =
          Simulate(*CreateLowDelayNetEqFactory(advance), advance, link, tone, kPulls, i + 1);
      results[i].stock = Simulate(webrtc::DefaultNetEqFactory(), nullptr, link, tone, kPulls, i + 1);
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Playback& ours = results[i].ours;
    const Playback& stock = results[i].stock;
    SCOPED_TRACE(testing::Message() << c.packet_ms << " ms packets, viewer " << c.ppm
                                    << " ppm, loss " << c.loss);
    const double first = Mean(ours.level_ms, kSettled, kSettled + kMinute);
    const double last = Mean(ours.level_ms, kPulls - kMinute, kPulls);
    const int lost = ours.lost_before.back() - ours.lost_before[kSettled];
    std::printf("%d ms %+.0f ppm %.0f%%: level %.1f -> %.1f (max %d), stock %.1f (max %d); "
                "%d lost, %llu samples concealed\n",
                c.packet_ms, c.ppm, 100 * c.loss, first, last,
                *std::max_element(ours.level_ms.begin() + kSettled, ours.level_ms.end()),
                Mean(stock.level_ms, kSettled, kPulls),
                *std::max_element(stock.level_ms.begin() + kSettled, stock.level_ms.end()),
                lost, static_cast<unsigned long long>(ours.concealed.back() - ours.concealed[kSettled]));
    EXPECT_LE(last, first + 5) << "the level grew";
    EXPECT_LE(*std::max_element(ours.level_ms.begin() + kSettled, ours.level_ms.end()),
              *std::max_element(stock.level_ms.begin() + kSettled, stock.level_ms.end()));
    EXPECT_LE(Mean(ours.level_ms, kSettled, kPulls), Mean(stock.level_ms, kSettled, kPulls));
    // A packet that came too late would be concealed too (a packet's worth
    // or more); WebRTC's merge after a concealment may add a few samples.
    EXPECT_LE(ours.concealed.back() - ours.concealed[kSettled],
              static_cast<uint64_t>(lost) * c.packet_ms * kRate / 1000 * 101 / 100)
        << "concealed what was not lost";
  }
}

// A tone, a pause, and the tone again (starting at full level, so that its
// first sample is plain). However long the pause, the second tone's first
// 10 ms are played whole: the buffer empties itself in a pause only of
// what it knows is silent (so not after 110 ms, when the tone's first
// packet is buffered, but after 125 ms, when what is buffered is the
// pause's end), and never of a quiet but present sound.
TEST(LowDelayJitterBufferTest, APauseNeverCostsTheStartOfWhatFollowsIt) {
  struct Case {
    int pause_ms;
    double floor;  // the pause's own level (0: silence)
    bool flushes;
  };
  const std::vector<Case> cases = {
      {90, 0, false}, {110, 0, false}, {125, 0, true}, {300, 0, true}, {300, 33, false},
  };
  constexpr double kHz = 437;
  constexpr int64_t kFirstEnd = kRate;  // the first tone lasts a second
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pause_ms << " ms pause at " << c.floor);
    const int64_t second = kFirstEnd + c.pause_ms * kRate / 1000;
    const Sound sound = [&](int64_t n) -> int16_t {
      if (n < kFirstEnd) return static_cast<int16_t>(8000 * std::sin(2 * M_PI * kHz * n / kRate));
      if (n < second) return static_cast<int16_t>(c.floor * std::sin(2 * M_PI * 1000.0 * n / kRate));
      if (n < second + kRate / 2) {
        return static_cast<int16_t>(8000 * std::cos(2 * M_PI * kHz * (n - second) / kRate));
      }
      return 0;
    };
    // A packet more than each pull needs, arriving 4 ms ahead: 14 ms of
    // slack, of which the buffer may spare more than enough to empty
    // itself.
    Link link;
    link.lead_us = 4000;
    link.start_packets = 2;
    // Pulls until just after the second tone: the silence after it is not
    // this test's.
    const int pulls = static_cast<int>((second + kRate / 2) / kPullFrames) + 8;
    const Playback run = Simulate(*CreateLowDelayNetEqFactory(), nullptr, link, sound, pulls, 1, true);
    // WebRTC empties its buffer once as the stream starts.
    EXPECT_EQ(run.flushes.back() > run.flushes[50], c.flushes);
    EXPECT_EQ(run.concealed[20], run.concealed.back());
    // The second tone in what was played: the first loud sample after the
    // first tone has ended.
    size_t at = 0;
    for (size_t quiet = 0; at < run.played.size() && quiet < 96; ++at) {
      quiet = std::abs(run.played[at]) <= 200 && at > 100 ? quiet + 1 : 0;
    }
    while (at < run.played.size() && std::abs(run.played[at]) < 2000) ++at;
    ASSERT_LT(at + kPullFrames, run.played.size()) << "no second tone";
    for (int k = 0; k < kPullFrames; ++k) {
      ASSERT_NEAR(run.played[at + k], sound(second + k), 100) << "sample " << k;
    }
  }
}

// Short sounds with pauses between them (clicks, steps, words) over a link
// whose packets come up to 3 ms late. The buffer empties itself in each
// pause, and what follows waits the margin before it plays: played at once,
// or at a pace still being moved earlier by what the last second could
// spare, the next packet to come a little late would be concealed.
TEST(LowDelayJitterBufferTest, WhatFollowsAPauseIsNotConcealed) {
  for (const bool playout_moves : {false, true}) {
    for (const int64_t lead_us : {1500, 5000, 8000}) {
      SCOPED_TRACE(testing::Message() << "first packet " << lead_us << " us before its pull"
                                      << (playout_moves ? ", playout moves" : ""));
      const Sound clicks = [](int64_t n) -> int16_t {
        const int64_t in_period = n % (kRate / 2);  // a click every 500 ms
        if (n < kRate || in_period >= kRate / 5) return n < kRate ? 8000 : 0;
        return static_cast<int16_t>(8000 * std::cos(2 * M_PI * 437 * in_period / kRate));
      };
      Link link;
      link.lead_us = lead_us;
      link.start_packets = 2;
      link.jitter_us = 3000;
      const auto advance = playout_moves ? std::make_shared<PlayoutAdvance>() : nullptr;
      const Playback run =
          Simulate(*CreateLowDelayNetEqFactory(advance), advance, link, clicks, 1200, 3);
      EXPECT_GT(run.flushes.back(), run.flushes[50]) << "the buffer empties itself in pauses";
      EXPECT_EQ(run.concealed[50], run.concealed.back());
    }
  }
}

// The sound's path stalls (on a busy computer the threads that carry it can
// wait 20-40 ms for a processor; a viewer held off the processor), and what
// was held up arrives at once: WebRTC conceals the wait and then holds the
// burst. Within 4 s of a stall the level is back where it was before: the
// burst's extra trimmed away within a second or so of it, but for the last
// 10 ms or so (a trim needs more buffered than that), which the playout's slight
// change of pace takes out. A stall alone does not raise the margin;
// stalls that repeat raise it by 2 ms each, up to 9 ms (6 more than its
// 3), and 8 s after the last the level is back where it was.
TEST(LowDelayJitterBufferTest, AStallOfTheSoundPathLeavesNoLastingDelay) {
  struct Case {
    int64_t stall_ms;
    int64_t every_ms;
    int stalls;
  };
  const std::vector<Case> cases = {
      {20, 0, 1}, {30, 0, 1}, {40, 0, 1}, {100, 0, 1}, {100, 2500, 2}, {30, 2500, 8}, {40, 3000, 6},
  };
  constexpr int64_t kFirstStallMs = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stalls << " stalls of " << c.stall_ms << " ms, every "
                                    << c.every_ms << " ms");
    Link link;
    link.jitter_us = 3000;
    link.lead_us = 5000;
    link.start_packets = 4;
    link.first_stall_ms = kFirstStallMs;
    link.stall_every_ms = c.every_ms;
    link.stall_ms = c.stall_ms;
    link.stalls = c.stalls;
    const int64_t last_stall_ms = kFirstStallMs + (c.stalls - 1) * c.every_ms;
    const int pulls = static_cast<int>(last_stall_ms / 10) + 1000;
    auto advance = std::make_shared<PlayoutAdvance>();
    const Playback run = Simulate(*CreateLowDelayNetEqFactory(advance), advance, link,
                                  Tone(440, 8000), pulls, 7);
    const size_t first = kFirstStallMs / 10;
    const double before = Mean(run.level_ms, first - 500, first);
    std::string levels;
    for (int i = 0; i < c.stalls; ++i) {
      // The half second up to 4 s after the stall, or up to the next one.
      const int64_t from_ms = kFirstStallMs + i * c.every_ms;
      const int64_t to_ms = i + 1 < c.stalls ? from_ms + c.every_ms : from_ms + 4000;
      const double back = Mean(run.level_ms, static_cast<size_t>(to_ms / 10 - 50),
                               static_cast<size_t>(to_ms / 10));
      levels += " " + std::to_string(back);
      if (c.stalls == 1) {
        EXPECT_LE(back, before + 3);
      } else {
        // Up to the next stall: the margin, and what is still being taken
        // out of this one.
        EXPECT_LE(back, before + std::min(6.0, 2.0 * i) + 12) << "after stall " << i;
      }
    }
    const double after = Mean(run.level_ms, run.level_ms.size() - 200, run.level_ms.size());
    std::printf("%d x %lld ms every %lld ms: level %.1f before, after each stall%s, %.1f after\n",
                c.stalls, static_cast<long long>(c.stall_ms), static_cast<long long>(c.every_ms),
                before, levels.c_str(), after);
    EXPECT_LE(after, before + 2);
  }
}

// The viewer itself held up for 100 ms (every thread of it): what was sent
// meanwhile arrives at once, and the playout says its sink missed 90 ms.
// That much of the oldest is dropped at once, so the level is back where it
// was by the next pulls rather than trimmed away over seconds, and nothing
// is concealed.
TEST(LowDelayJitterBufferTest, WhatTheSinkMissedWhileTheViewerWasHeldIsDroppedAtOnce) {
  Link link;
  link.jitter_us = 3000;
  link.lead_us = 5000;
  link.start_packets = 4;
  link.first_stall_ms = 10000;
  link.stall_ms = 100;
  link.stalls = 1;
  link.viewer_held = true;
  auto advance = std::make_shared<PlayoutAdvance>();
  const Playback run =
      Simulate(*CreateLowDelayNetEqFactory(advance), advance, link, Tone(440, 8000), 1500, 7);
  // The pulls before the stall, and those from 50 ms after it.
  const size_t stall = 10000 / 10;
  const double before = Mean(run.level_ms, stall - 300, stall);
  const double after = Mean(run.level_ms, stall + 5, stall + 100);
  EXPECT_LE(after, before + 3) << "before " << before;
  EXPECT_EQ(advance->stale_us.load(), 0);
  EXPECT_EQ(run.concealed[stall + 100], run.concealed[stall - 1]);
}

// The viewer's sink ran dry for 12 ms (its own underrun, not the link's):
// every pull after it comes that much later, so the buffer holds that much
// more. The playout says its timing moved, and the window starts afresh
// with a short one: the change is asked for within about half a second,
// not after the window under way (whose pulls from before find nothing to
// spare) and a whole one more: in sound the playout is asked to run 5 ms
// earlier (the most at a time), in silence the buffer empties itself.
TEST(LowDelayJitterBufferTest, WhatTheSinkRunningDryLeftIsFoundWithinHalfASecond) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silence" : "a tone");
    Link link;
    link.jitter_us = 1000;
    link.lead_us = 4000;
    link.start_packets = 1;
    link.dry_at_ms = 10000;
    link.dry_ms = 12;
    auto advance = std::make_shared<PlayoutAdvance>();
    const Sound sound = silent ? Sound([](int64_t) -> int16_t { return 0; }) : Tone(440, 8000);
    const Playback run =
        Simulate(*CreateLowDelayNetEqFactory(advance), advance, link, sound, 1200, 5);
    const size_t dry = 10000 / 10;
    size_t asked_at = run.asked_us.size();
    int64_t asked = 0;
    for (size_t i = dry; i < run.asked_us.size(); ++i) {
      if (run.asked_us[i] >= 4000 || run.flushes[i] > run.flushes[dry - 1]) {
        asked_at = i;
        asked = run.asked_us[i];
        break;
      }
    }
    EXPECT_LE(asked_at, dry + 60) << "found " << asked_at - dry << " pulls after";
    if (silent) {
      EXPECT_GT(run.flushes[dry + 60], run.flushes[dry - 1]) << "emptied in the silence";
    } else {
      EXPECT_EQ(asked, 5000);
    }
    EXPECT_EQ(run.concealed[dry - 1], run.concealed.back());
  }
}

// Packets arrive `lead_us` before each pull, after `start` packets at the
// first: the playout is asked to run earlier by what every pull of a
// second could have spared, less 3 ms, from 2 ms and up to 5 ms at a time;
// with a packet more buffered than a pull needs, the pull could have passed
// over the last arrival too. A link whose packets come just before their
// pulls asks for the playout to run later instead.
TEST(LowDelayJitterBufferTest, AsksThePlayoutToRunEarlierOrLaterByTheSlackLessTheMargin) {
  struct Case {
    int start;
    int64_t lead_us;
    int64_t first_us;  // the first change asked for
  };
  for (const Case& c : std::vector<Case>{{1, 4000, 0},
                                         {1, 6000, 3000},
                                         {1, 9000, 5000},
                                         {2, 1000, 5000},
                                         {1, 1000, -2000}}) {
    SCOPED_TRACE(testing::Message() << c.start << " at the start, " << c.lead_us << " us ahead");
    webrtc::SimulatedClock clock(1000000);
    auto advance = std::make_shared<PlayoutAdvance>();
    webrtc::NetEq::Config config;
    config.sample_rate_hz = kRate;
    config.enable_fast_accelerate = true;
    auto neteq = CreateLowDelayNetEqFactory(advance)->CreateNetEq(
        config, webrtc::CreateBuiltinAudioDecoderFactory(), &clock);
    ASSERT_TRUE(
        neteq->RegisterPayloadType(kPayloadType, webrtc::SdpAudioFormat("L16", kRate, 1)));
    webrtc::AudioFrame frame;
    int64_t asked = 0;
    uint32_t timestamp = 1000;
    for (int pull = 0; pull < 300 && asked == 0; ++pull) {
      if (pull > 0) clock.AdvanceTimeMicroseconds(10000 - c.lead_us);
      for (int n = pull == 0 ? c.start : 1; n > 0; --n) {
        webrtc::RTPHeader header;
        header.payloadType = kPayloadType;
        header.sequenceNumber = static_cast<uint16_t>(timestamp / kPullFrames);
        header.timestamp = timestamp;
        timestamp += kPullFrames;
        const std::vector<uint8_t> payload(2 * kPullFrames, 0x10);
        ASSERT_EQ(0, neteq->InsertPacket(header, payload));
      }
      if (pull > 0) clock.AdvanceTimeMicroseconds(c.lead_us);
      bool muted = false;
      ASSERT_EQ(webrtc::NetEq::kOK, neteq->GetAudio(&frame, &muted));
      asked = advance->us;
    }
    EXPECT_EQ(asked, c.first_us);
  }
}

}  // namespace
}  // namespace remoting
