// WebRTC's real jitter buffer with the viewer's controller, fed 10 ms
// packets of a stereo tone on schedules a link might have, and pulled every
// 10 ms as the playout does.
#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "api/neteq/neteq.h"
#include "api/rtp_headers.h"
#include "system_wrappers/include/clock.h"

namespace remoting {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kPacketFrames = kRate / 100;
constexpr int kPayloadType = 96;

// Packets of 16-bit linear sound: the buffer's decisions do not depend on
// the codec, and these need no encoder.
// From packet `silent_from` on, the packets carry silence.
class ToneSender {
 public:
  explicit ToneSender(int silent_from) : silent_from_(silent_from) {}

  std::vector<uint8_t> Next(webrtc::RTPHeader* header) {
    const int amplitude = packets_++ < silent_from_ ? 8000 : 0;
    header->payloadType = kPayloadType;
    header->sequenceNumber = sequence_++;
    header->timestamp = timestamp_;
    header->ssrc = 0x1234;
    std::vector<uint8_t> payload;
    payload.reserve(kPacketFrames * kChannels * 2);
    for (int i = 0; i < kPacketFrames; ++i) {
      const double t = static_cast<double>(timestamp_ + i) / kRate;
      const auto left = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * t));
      const auto right = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000 * t));
      for (int16_t s : {left, right}) {
        payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        payload.push_back(static_cast<uint8_t>(s & 0xff));
      }
    }
    timestamp_ += kPacketFrames;
    return payload;
  }

 private:
  const int silent_from_;
  int packets_ = 0;
  uint16_t sequence_ = 1;
  uint32_t timestamp_ = 1000;
};

struct Playback {
  std::vector<int> buffered_ms;       // after each pull
  std::vector<uint64_t> concealed;    // concealed samples so far, after each pull
  std::vector<bool> quiet;            // whether each pull gave (near) silence
  uint64_t flushes = 0;               // times the buffer was emptied
};

// `arrivals(pull)`: how many packets arrive before that pull.
Playback Play(const webrtc::NetEqFactory& factory, int pulls, const std::function<int(int)>& arrivals,
              int silent_from_packet = std::numeric_limits<int>::max()) {
  webrtc::NetEq::Config config;
  config.sample_rate_hz = kRate;
  config.max_packets_in_buffer = 20;
  config.enable_fast_accelerate = true;
  auto neteq = factory.CreateNetEq(config, webrtc::CreateBuiltinAudioDecoderFactory(),
                                   webrtc::Clock::GetRealTimeClock());
  EXPECT_TRUE(neteq->RegisterPayloadType(kPayloadType, webrtc::SdpAudioFormat("L16", kRate, 2)));
  ToneSender sender(silent_from_packet);
  Playback run;
  webrtc::AudioFrame frame;
  for (int pull = 0; pull < pulls; ++pull) {
    for (int n = arrivals(pull); n > 0; --n) {
      webrtc::RTPHeader header;
      const auto payload = sender.Next(&header);
      EXPECT_EQ(0, neteq->InsertPacket(header, payload));
    }
    bool muted = false;
    EXPECT_EQ(webrtc::NetEq::kOK, neteq->GetAudio(&frame, &muted));
    run.buffered_ms.push_back(static_cast<int>(neteq->GetOperationsAndState().current_buffer_size_ms));
    run.concealed.push_back(neteq->GetLifetimeStatistics().concealed_samples);
    const int16_t* data = frame.data();
    run.quiet.push_back(std::all_of(data, data + frame.samples_per_channel_ * frame.num_channels_,
                                    [](int16_t s) { return std::abs(s) < 100; }));
  }
  run.flushes = neteq->GetOperationsAndState().packet_buffer_flushes;
  return run;
}

double MeanFrom(const std::vector<int>& v, size_t from) {
  double sum = 0;
  for (size_t i = from; i < v.size(); ++i) sum += v[i];
  return sum / static_cast<double>(v.size() - from);
}

struct Schedule {
  const char* name;
  std::function<int(int)> arrivals;
  double most_mean_ms;  // what may stay buffered on average once settled
};

// Each schedule: the stream starts as WebRTC starts one (about 40 ms
// buffered before sound plays), then keeps to its pattern. After three
// seconds the buffer holds little more than the pattern needs, and no
// sound is concealed from then on.
TEST(LowDelayJitterBufferTest, SettlesJustAboveWhatTheArrivalsNeed) {
  const std::vector<Schedule> schedules = {
      {"one packet a pull", [](int pull) { return pull == 0 ? 5 : 1; }, 25},
      {"two packets every other pull", [](int pull) { return pull == 0 ? 5 : pull % 2 ? 0 : 2; },
       30},
      {"three packets every third pull",
       [](int pull) { return pull == 0 ? 6 : pull % 3 ? 0 : 3; }, 40},
      {"a clump 30 ms late every 700 ms",
       [](int pull) {
         if (pull == 0) return 5;
         const int phase = pull % 70;
         return phase < 3 ? 0 : phase == 3 ? 4 : 1;
       },
       40},
      {"a long backlog", [](int pull) { return pull == 0 ? 12 : 1; }, 25},
  };
  const auto factory = CreateLowDelayNetEqFactory();
  for (const auto& schedule : schedules) {
    SCOPED_TRACE(schedule.name);
    const Playback run = Play(*factory, 600, schedule.arrivals);
    EXPECT_LE(MeanFrom(run.buffered_ms, 300), schedule.most_mean_ms);
    EXPECT_EQ(run.concealed[300], run.concealed.back()) << "sound concealed once settled";
  }
}

// WebRTC's own controller keeps what the start left, and the same start
// then plays later than with the controller above.
TEST(LowDelayJitterBufferTest, PlaysEarlierThanWebRtcsOwnController) {
  const auto arrivals = [](int pull) { return pull == 0 ? 5 : 1; };
  const Playback ours = Play(*CreateLowDelayNetEqFactory(), 600, arrivals);
  const Playback theirs = Play(webrtc::DefaultNetEqFactory(), 600, arrivals);
  EXPECT_LE(MeanFrom(ours.buffered_ms, 300) + 5, MeanFrom(theirs.buffered_ms, 300));
}

// A stall: 80 ms without packets, then all of them at once. The gap is
// concealed, and the buffer comes back down within three seconds.
TEST(LowDelayJitterBufferTest, ComesBackDownAfterAStall) {
  const auto arrivals = [](int pull) {
    if (pull == 0) return 5;
    if (pull >= 200 && pull < 208) return 0;
    if (pull == 208) return 9;
    return 1;
  };
  const Playback run = Play(*CreateLowDelayNetEqFactory(), 600, arrivals);
  EXPECT_GT(run.concealed[215], run.concealed[199]) << "the stall was not concealed";
  EXPECT_LE(MeanFrom(run.buffered_ms, 500), 25);
  EXPECT_EQ(run.concealed[500], run.concealed.back());
}

// WebRTC shortens the sound only with 30 ms buffered: from the start's
// 40 ms, the trims leave more than the margin kept, and nothing takes that
// out while the tone plays. Once the tone has given way to silence, the
// buffer empties itself and then holds no more than that margin after each
// pull; nothing is dropped while the tone plays.
TEST(LowDelayJitterBufferTest, EmptiesItselfInSilenceWhatTrimsCouldNotTakeOut) {
  const auto arrivals = [](int pull) { return pull == 0 ? 5 : 1; };
  const Playback run = Play(*CreateLowDelayNetEqFactory(), 700, arrivals, 400);
  const std::vector<int> tone(run.buffered_ms.begin(), run.buffered_ms.begin() + 390);
  ASSERT_GE(MeanFrom(tone, 200), 8) << "nothing left for the silence to take out";
  EXPECT_TRUE(std::none_of(run.quiet.begin() + 10, run.quiet.begin() + 390,
                           [](bool quiet) { return quiet; }))
      << "the tone was cut";
  EXPECT_EQ(run.concealed[10], run.concealed.back());
  EXPECT_GE(run.flushes, 1u);
  EXPECT_LE(MeanFrom(run.buffered_ms, 600), 5);
}

// Packets arrive `lead_us` before each pull on a simulated clock, after
// `start` packets at the first pull. The first advance the buffer asks the
// playout for, in frames; 0 when none comes within five seconds.
int FirstAdvance(int start, int64_t lead_us) {
  webrtc::SimulatedClock clock(1000000);
  auto advance = std::make_shared<PlayoutAdvance>();
  webrtc::NetEq::Config config;
  config.sample_rate_hz = kRate;
  config.enable_fast_accelerate = true;
  auto neteq = CreateLowDelayNetEqFactory(advance)->CreateNetEq(
      config, webrtc::CreateBuiltinAudioDecoderFactory(), &clock);
  EXPECT_TRUE(neteq->RegisterPayloadType(kPayloadType, webrtc::SdpAudioFormat("L16", kRate, 2)));
  ToneSender sender(std::numeric_limits<int>::max());
  webrtc::AudioFrame frame;
  for (int pull = 0; pull < 500; ++pull) {
    if (pull > 0) clock.AdvanceTimeMicroseconds(10000 - lead_us);
    for (int n = pull == 0 ? start : 1; n > 0; --n) {
      webrtc::RTPHeader header;
      const auto payload = sender.Next(&header);
      EXPECT_EQ(0, neteq->InsertPacket(header, payload));
    }
    if (pull > 0) clock.AdvanceTimeMicroseconds(lead_us);
    bool muted = false;
    EXPECT_EQ(webrtc::NetEq::kOK, neteq->GetAudio(&frame, &muted));
    if (const int frames = advance->frames.exchange(0)) return frames;
  }
  return 0;
}

// The playout is asked to run earlier by what every pull could have spared,
// less 3 ms, from 2 ms and up to 5 ms at a time: packets that arrive well
// before the pulls spare the time since; with a packet more buffered than a
// pull needs, the pull could have passed over the last arrival too.
TEST(LowDelayJitterBufferTest, AsksThePlayoutToRunEarlierByWhatEveryPullCouldSpare) {
  struct Case {
    int start;
    int64_t lead_us;
    int frames;
  };
  for (const Case& c : std::vector<Case>{{1, 4000, 0},
                                         {1, 6000, 3 * kRate / 1000},
                                         {1, 9000, 5 * kRate / 1000},
                                         {2, 1000, 5 * kRate / 1000}}) {
    SCOPED_TRACE(testing::Message() << c.start << " at the start, " << c.lead_us << " us ahead");
    EXPECT_EQ(FirstAdvance(c.start, c.lead_us), c.frames);
  }
}

}  // namespace
}  // namespace remoting
