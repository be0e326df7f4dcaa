// The software sessions' rate control with the real libx264 and libx265 at
// a small size, at the rates of pictures a host meets (10 to 120 a second):
// the stream reaches its rate, x264's buffer is the one asked for, a still
// spell does not widen the next second, queued bits are kept after a key
// frame and a drop of the rate. Then what lives around the encoders: a
// refused rate change is a failure, a left-out picture is never converted,
// a damaged stream is an error, the speed step follows the encode time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_codec/annexb.h"
#include "platform/video_codec/compression_session.h"
#include "platform/video_codec/decompression_session.h"
#include "platform/video_codec/encoder_speed.h"
#include "platform/video_codec/fake_compression_session.h"
#include "platform/video_codec/frame_size_controller.h"
#include "platform/video_codec/queued_compression_session.h"
#include "platform/video_codec/rated_compression_session.h"

namespace video_codec::internal {
namespace {

constexpr int kW = 640, kH = 360;

// Full motion: a busy texture scrolling a few pixels a picture, and a patch
// of fresh noise.
video_buffers::PixelBufferRef Moving(int n, int w = kW, int h = kH) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
  uint32_t seed = static_cast<uint32_t>(n) * 2654435761u + 1;
  for (int r = 0; r < h; ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < w; ++c) {
      const int x = c + n * 3, y = r + n * 2;
      uint8_t v = static_cast<uint8_t>(40 + ((x * 7) ^ (y * 13)) % 160);
      if (c > w / 2 && c < w / 2 + w / 8 && r > h / 2 && r < h / 2 + h / 8) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(40 + (seed >> 24) % 160);
      }
      row[c] = v;
    }
  }
  for (int r = 0; r < h / 2; ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1);
    for (int c = 0; c < w / 2; ++c) {
      row[2 * c] = static_cast<uint8_t>(96 + ((c + n) * 5) % 64);
      row[2 * c + 1] = static_cast<uint8_t>(96 + ((r + n) * 3) % 64);
    }
  }
  return pb;
}

struct Answer {
  OSStatus status = kNoErr;
  uint32_t flags = 0;
  std::shared_ptr<SampleBuffer> sample;
};

// One session driven a picture at a time, as the host's encoder drives it.
class Driver {
 public:
  using Create = std::function<OSStatus(const CompressionSessionParams&, CompressionOutputCallback,
                                        std::unique_ptr<CompressionSession>*)>;
  Driver(Create create, CodecType codec, int64_t bps, int fps, int w = kW, int h = kH) {
    CompressionSessionParams params{w, h, codec, {}};
    EXPECT_EQ(create(params,
                     [this](void*, OSStatus status, uint32_t flags, std::shared_ptr<SampleBuffer> s) {
                       std::lock_guard<std::mutex> lock(m_);
                       answers_.push_back({status, flags, std::move(s)});
                       cv_.notify_all();
                     },
                     &session_),
              kNoErr);
    session_->SetProperty(CompressionProperty::kRealTime, true);
    session_->SetProperty(CompressionProperty::kPrioritizeEncodingSpeedOverQuality, true);
    session_->SetProperty(CompressionProperty::kProfileLevel,
                          codec == CodecType::kHEVC ? ProfileLevel::kHEVCMainAutoLevel
                                                    : ProfileLevel::kH264BaselineAutoLevel);
    SetRates(bps, fps);
    EXPECT_EQ(session_->PrepareToEncodeFrames(), kNoErr);
  }
  ~Driver() { session_->Invalidate(); }

  // As the host's encoder sets them: the limit is the average rate.
  void SetRates(int64_t bps, int fps) {
    session_->SetProperty(CompressionProperty::kAverageBitRate, static_cast<int32_t>(bps));
    session_->SetProperty(CompressionProperty::kDataRateLimits, DataRateLimit{bps / 8, 1});
    session_->SetProperty(CompressionProperty::kExpectedFrameRate, int32_t{fps});
  }
  // Encodes one picture and waits for its answer.
  Answer Encode(const video_buffers::PixelBufferRef& picture, bool key = false) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(m_);
      before = answers_.size();
    }
    FrameOptions options{key};
    pts_ += 1000;
    EXPECT_EQ(session_->EncodeFrame(picture, MediaTime::Make(pts_, 1'000'000), MediaTime::Invalid(),
                                    &options, nullptr),
              kNoErr);
    std::unique_lock<std::mutex> lock(m_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() > before; }));
    return answers_.size() > before ? answers_.back() : Answer{kErrEncoderMalfunction};
  }
  // Bits of `count` moving pictures, from picture number `first`.
  double Bits(int first, int count) {
    double bits = 0;
    for (int i = 0; i < count; ++i) bits += Size(Encode(Moving(first + i))) * 8.0;
    return bits;
  }
  static size_t Size(const Answer& a) {
    return a.sample && a.sample->GetDataBuffer() ? a.sample->GetDataBuffer()->GetDataLength() : 0;
  }
  CompressionSession& session() { return *session_; }

 private:
  std::unique_ptr<CompressionSession> session_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  int64_t pts_ = 0;
};

struct Codec {
  const char* name;
  CodecType type;
  Driver::Create create;
};
const Codec kCodecs[] = {{"x264", CodecType::kH264, &CreateX264CompressionSession},
                         {"x265", CodecType::kHEVC, &CreateX265CompressionSession}};
const int kFrameRates[] = {10, 20, 30, 60, 120};

// Bits a 640x360 picture of full motion is given: fewer than it needs at
// the quality x264 stops at, so that each rate of pictures is held by the
// rate control rather than by the content.
constexpr int64_t kPictureBits = 25'000;
constexpr int64_t kRate = 1'500'000;

TEST(SoftwareRateControlTest, TheDeliveredRateIsWithinATenthOfTheTargetAtEveryFrameRate) {
  for (const Codec& codec : kCodecs) {
    for (int fps : kFrameRates) {
      SCOPED_TRACE(std::string(codec.name) + " at " + std::to_string(fps));
      const int64_t rate = kPictureBits * fps;
      Driver d(codec.create, codec.type, rate, fps);
      d.Encode(Moving(0), true);
      // Settles: a second, and at least the pictures the models learn from.
      const int settle = std::max(fps, 30);
      d.Bits(1, settle);
      // Two seconds of pictures at `fps`.
      const double bits = d.Bits(settle + 1, 2 * fps);
      EXPECT_NEAR(bits / 2, rate, rate * 0.1);
    }
  }
}

// x264 keeps the buffer it is given only when it holds a picture's drain;
// ours does at every rate, so what it reports back after each change is
// what was asked: two budgets of the rate of pictures below 30 a second,
// 1.75 below 60, 1.6 from there.
TEST(SoftwareRateControlTest, AfterEachRateChangeX264ReportsTheBufferAskedFor) {
  Driver d(&CreateX264CompressionSession, CodecType::kH264, kRate, 60);
  auto* session = dynamic_cast<QueuedCompressionSession*>(&d.session());
  ASSERT_NE(session, nullptr);
  d.Encode(Moving(0), true);
  int n = 1;
  for (int64_t bps : {2'100'000, 8'000'000}) {
    for (int fps : kFrameRates) {
      SCOPED_TRACE(std::to_string(bps) + " at " + std::to_string(fps));
      d.SetRates(bps, fps);
      d.Encode(Moving(n++));  // the change reaches the encoder with a picture
      const std::optional<AppliedRateBuffer> applied = session->GetAppliedRateBuffer();
      ASSERT_TRUE(applied);
      EXPECT_EQ(applied->applied_bits, applied->wanted_bits);
      EXPECT_NEAR(double(applied->wanted_bits), (fps < 30 ? 2.0 : fps < 60 ? 1.75 : 1.6) * bps / fps, 1000);
    }
  }
}

// A screen still at 30 pictures a second, then a second of full motion at
// 60 (the rate it is given as it moves): that second costs at most a tenth
// more than the rate.
TEST(SoftwareRateControlTest, AStillSpellAt30ThenASecondAt60SpendsAtMostATenthAboveTheRate) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    Driver d(codec.create, codec.type, kRate, 30);
    d.Encode(Moving(0), true);
    d.Bits(1, 30);
    const auto still = Moving(31);
    for (int i = 0; i < 60; ++i) d.Encode(still);
    d.SetRates(kRate, 60);
    EXPECT_LE(d.Bits(32, 60), 1.1 * kRate);
  }
}

// After a still spell the rate of pictures the encoder was given is the
// idle screen's. The first moving pictures, which come at the display's
// rate before the host has measured it, are priced at that rate: none far
// above its share of a 60-a-second stream, whatever rate the spell had.
TEST(SoftwareRateControlTest, TheFirstMovingPicturesAfterAStillSpellKeepToTheDisplaysShare) {
  constexpr double kDisplayShare = double(kRate) / 60;
  for (int still_fps : {10, 20, 30}) {
    SCOPED_TRACE(std::to_string(still_fps) + " still pictures a second");
    Driver d(&CreateX265CompressionSession, CodecType::kHEVC, kRate, 60);
    d.Encode(Moving(0), true);
    d.Bits(1, 60);
    d.SetRates(kRate, still_fps);
    const auto still = Moving(61);
    for (int i = 0; i < 2 * still_fps; ++i) d.Encode(still);
    double bits = 0;
    for (int i = 0; i < 3; ++i) {
      const double picture = Driver::Size(d.Encode(Moving(62 + i))) * 8.0;
      EXPECT_LE(picture, 2 * kDisplayShare) << "picture " << i;
      bits += picture;
    }
    EXPECT_LE(bits / 3, 1.4 * kDisplayShare);
  }
}

// At the lowest rate a picture is given (2.1 Mbit/s), a key frame asked for
// in full motion, and a fall from 20 to 2.1 Mbit/s: the second after either
// stays within the rate plus one buffer, the bits already queued included,
// and leaves out no longer run of pictures than the same second of the same
// content at that rate with neither (where x265, at its coarsest, still
// leaves some out: give or take one, as its misses fall).
TEST(SoftwareRateControlTest, AKeyFrameAndARateDropKeepTheNextSecondWithinRateAndBuffer) {
  constexpr int64_t kLow = 2'100'000, kHigh = 20'000'000;
  constexpr int kFps = 60;
  const double buffer = kRateBufferFrames * kLow / kFps;
  enum class Event { kNone, kKeyFrame, kDrop };
  struct Second {
    double bits = 0;
    int longest_left_out = 0;
  };
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    const auto second_after = [&](Event event) {
      Driver d(codec.create, codec.type, event == Event::kDrop ? kHigh : kLow, kFps, 1280, 720);
      d.Encode(Moving(0, 1280, 720), true);
      for (int i = 1; i < 60; ++i) d.Encode(Moving(i, 1280, 720));
      if (event == Event::kDrop) d.SetRates(kLow, kFps);
      Second s;
      int run = 0;
      for (int i = 60; i < 120; ++i) {
        const Answer a = d.Encode(Moving(i, 1280, 720), event == Event::kKeyFrame && i == 60);
        EXPECT_EQ(a.status, kNoErr);
        const size_t size = Driver::Size(a);
        s.bits += size * 8.0;
        run = size == 0 ? run + 1 : 0;
        s.longest_left_out = std::max(s.longest_left_out, run);
      }
      return s;
    };
    const Second steady = second_after(Event::kNone);
    for (const Event event : {Event::kKeyFrame, Event::kDrop}) {
      SCOPED_TRACE(event == Event::kDrop ? "after the drop" : "after a key frame");
      const Second s = second_after(event);
      EXPECT_LE(s.bits, kLow + buffer);
      EXPECT_LE(s.longest_left_out, steady.longest_left_out + 1);
    }
  }
}

// A session whose encoder refuses new rates, and one whose every picture is
// far too large for its rate, around a counting stand-in for the library.
class StandInSession : public RatedCompressionSession {
 public:
  StandInSession(RateChange change, size_t picture_bytes, CompressionOutputCallback cb)
      : RatedCompressionSession({kW, kH, CodecType::kHEVC, {}}, std::move(cb)),
        change_(change),
        picture_bytes_(picture_bytes) {}
  ~StandInSession() override { Invalidate(); }
  std::string ImplementationName() const override { return "stand-in"; }
  int converted = 0;

 protected:
  bool Open(const Settings& s) override {
    rate_.SetRate(s.BitRate(), s.FrameRate());
    rate_.SetPictureSize(kW, kH);
    const auto sets = FakeCompressionBackend::ParameterSets(CodecType::kHEVC, kW, kH);
    std::vector<NalSpan> units;
    for (const auto& set : sets) units.push_back({set.data(), set.size()});
    open_ = UpdateFormatFromUnits(units);
    return open_;
  }
  void Close() override {
    DropPictures();
    open_ = false;
  }
  RateChange ApplyRates(const Settings& s) override {
    rate_.SetRate(s.BitRate(), s.FrameRate());
    return change_;
  }
  bool IsOpen() const override { return open_; }
  bool EncodePicture(Job& job, int64_t pts, int) override {
    ++converted;  // where the library's picture would be filled
    std::vector<uint8_t> au = {0, 0, 0, 1, static_cast<uint8_t>((job.force_key ? 19 : 1) << 1), 1};
    au.resize(picture_bytes_, 0x55);
    FinishPicture(pts, au.data(), au.size(), job.force_key);
    return true;
  }

 private:
  const RateChange change_;
  const size_t picture_bytes_;
  bool open_ = false;
};

TEST(QueuedSessionTest, ARefusedRateChangeFailsThePictureInsteadOfPassingForApplied) {
  std::vector<OSStatus> statuses;
  StandInSession session(RateChange::kRefused, 2000,
                         [&](void*, OSStatus s, uint32_t, std::shared_ptr<SampleBuffer>) {
                           statuses.push_back(s);
                         });
  session.SetProperty(CompressionProperty::kAverageBitRate, int32_t{8'000'000});
  ASSERT_EQ(session.PrepareToEncodeFrames(), kNoErr);
  auto encode = [&](int n, size_t answers) {
    session.EncodeFrame(Moving(n), MediaTime::Make(n, 60), MediaTime::Invalid(), nullptr, nullptr);
    for (int i = 0; i < 2000 && statuses.size() < answers; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(statuses.size(), answers);
  };
  encode(0, 1);
  EXPECT_EQ(statuses.back(), kNoErr);
  session.SetProperty(CompressionProperty::kAverageBitRate, int32_t{2'000'000});
  encode(1, 2);
  EXPECT_EQ(statuses.back(), kErrEncoderMalfunction);
}

TEST(QueuedSessionTest, APictureLeftOutIsNeverConverted) {
  std::mutex m;
  int skipped = 0, delivered = 0;
  // Pictures of four budgets each at 2 Mbit/s and 60 a second.
  StandInSession session(RateChange::kApplied, 4 * 2'000'000 / 60 / 8,
                         [&](void*, OSStatus, uint32_t flags, std::shared_ptr<SampleBuffer> s) {
                           std::lock_guard<std::mutex> lock(m);
                           if (flags & kInfoFrameSkipped) ++skipped;
                           if (s) ++delivered;
                         });
  session.SetProperty(CompressionProperty::kAverageBitRate, int32_t{2'000'000});
  session.SetProperty(CompressionProperty::kExpectedFrameRate, int32_t{60});
  ASSERT_EQ(session.PrepareToEncodeFrames(), kNoErr);
  for (int n = 0; n < 40; ++n) {
    session.EncodeFrame(Moving(n), MediaTime::Make(n, 60), MediaTime::Invalid(), nullptr, nullptr);
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard<std::mutex> lock(m);
      if (skipped + delivered == n + 1) break;
      m.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      m.lock();
    }
  }
  session.Invalidate();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(skipped + delivered, 40);
  EXPECT_EQ(session.converted, delivered);
}

// A small animation (a 48 x 48 pixel patch) on a 1080p screen moves the
// picture's mean difference next to nothing, but it is a change: it is not
// taken for a still picture, and is priced instead of refined.
TEST(FrameSizeControllerStillTest, ASmallAnimationOnALargeScreenIsNotStill) {
  auto screen = [](int frame) {
    auto pb = video_buffers::PixelBufferRef::Adopt(
        video_buffers::PixelBuffer::Create(1920, 1080, video_buffers::PixelFormat::kNV12));
    for (int r = 0; r < 1080; ++r) {
      uint8_t* row = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
      for (int c = 0; c < 1920; ++c) row[c] = static_cast<uint8_t>(60 + (c / 40 + r / 40) % 2 * 100);
      if (r >= 500 && r < 548) {
        for (int c = 900; c < 948; ++c) row[c] = static_cast<uint8_t>(frame * 70 + c);
      }
    }
    return pb;
  };
  const auto a = screen(0), b = screen(1);
  const Complexity same = MeasureComplexity(*a.get(), a.get());
  EXPECT_TRUE(same.still);
  const Complexity animated = MeasureComplexity(*b.get(), a.get());
  EXPECT_LT(animated.inter, FrameSizeController::kStillComplexity) << "the mean hides it";
  EXPECT_FALSE(animated.still);

  // After a still spell refined the picture to a fine quantiser, the
  // animation is priced by the model, not refined further.
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(2'100'000, 60);
  const Complexity moving{4, 4, false};
  rate.OnEncoded(60'000, 40, true, moving);
  for (int i = 0; i < 30; ++i) rate.OnEncoded(4'000, rate.NextQp(false, moving), false, moving);
  int still_qp = 0;
  for (int i = 0; i < 40; ++i) {
    still_qp = rate.NextQp(false, same);
    rate.OnEncoded(100, still_qp, false, same);
  }
  EXPECT_GT(rate.NextQp(false, animated), still_qp);
}

// The speed step against made-up encode times at 60 pictures a second.
TEST(EncoderSpeedTest, MovesFasterAtOnceAndSlowerOnlyAfterSecondsWellBelowTheBudget) {
  constexpr int64_t kInterval = 16'667;
  struct Phase {
    int64_t encode_us;
    int64_t seconds_us;
  };
  struct Case {
    const char* name;
    int start;
    std::vector<Phase> phases;
    int final_step;
    int moves;
  };
  const Case cases[] = {
      {"a slow machine ends at the fastest step", 2, {{15'000, 2'000'000}}, 0, 2},
      {"one slow picture among fast ones moves nothing", 1, {{2'000, 500'000}, {30'000, 17'000},
                                                             {5'000, 1'000'000}}, 1, 0},
      {"room to spare for seconds: one step slower", 1, {{2'000, 3'100'000}}, 2, 1},
      {"room to spare, but not for the hold", 1, {{2'000, 2'500'000}, {6'000, 100'000},
                                                  {2'000, 2'500'000}}, 1, 0},
      {"too slow after a slower step: back at once", 1, {{2'000, 3'100'000}, {10'000, 300'000}}, 1, 2},
      {"at the slowest, room to spare moves nothing", 3, {{1'000, 10'000'000}}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSpeed speed(4, c.start);
    int64_t now = 0;
    int moves = 0;
    for (const Phase& p : c.phases) {
      for (const int64_t end = now + p.seconds_us; now < end; now += kInterval) {
        if (speed.OnPicture(now, p.encode_us, kInterval)) ++moves;
      }
    }
    EXPECT_EQ(speed.step(), c.final_step);
    EXPECT_EQ(moves, c.moves);
  }
}

// A machine at the edge: the slower step is too slow, the faster has room.
// Each try of the slower step waits twice as long as the one before.
TEST(EncoderSpeedTest, AtTheEdgeTheTriesOfTheSlowerStepGrowFurtherApart) {
  constexpr int64_t kInterval = 16'667;
  EncoderSpeed speed(4, 1);
  std::vector<int64_t> tries;
  for (int64_t now = 0; now < 60'000'000; now += kInterval) {
    const int64_t encode = speed.step() == 1 ? 3'000 : 10'000;
    const std::optional<int> moved = speed.OnPicture(now, encode, kInterval);
    if (moved && *moved == 2) tries.push_back(now);
  }
  ASSERT_GE(tries.size(), 3u);
  for (size_t i = 2; i < tries.size(); ++i) {
    EXPECT_GT(tries[i] - tries[i - 1], 1.5 * (tries[i - 1] - tries[i - 2]));
  }
}

TEST(SessionNamesTest, SoftwareSessionsSayWhatEncodesAndDecodes) {
  for (const Codec& codec : kCodecs) {
    Driver d(codec.create, codec.type, kRate, 60);
    EXPECT_EQ(d.session().ImplementationName(), codec.type == CodecType::kHEVC ? "libx265" : "libx264");
    EXPECT_FALSE(d.session().IsHardwareAccelerated());
    const Answer key = d.Encode(Moving(0), true);
    ASSERT_TRUE(key.sample);
    std::unique_ptr<DecompressionSession> dec;
    ASSERT_EQ(DecompressionSessionCreate(key.sample->GetFormatDescription(),
                                         [](void*, OSStatus, uint32_t, const video_buffers::PixelBufferRef&) {},
                                         &dec),
              kNoErr);
    const std::string name = dec->ImplementationName();
    EXPECT_EQ(name.rfind(codec.type == CodecType::kHEVC ? "libavcodec hevc" : "libavcodec h264", 0), 0u)
        << name;
    EXPECT_EQ(dec->IsHardwareAccelerated(), name.find("VAAPI") != std::string::npos);
  }
}

// A stream with a picture lost on the way: the decoder's own results (H.264)
// and the pictures' order counts (HEVC) say so, no log text is read, the
// damage lasts until the next key picture, and nothing damaged is handed out.
TEST(DamagedStreamTest, ALostOrDamagedPictureIsAnErrorUntilTheNextKeyPicture) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    Driver d(codec.create, codec.type, 8'000'000, 30);
    std::vector<std::shared_ptr<SampleBuffer>> stream;  // the pictures delivered
    for (int i = 0; i < 16; ++i) {
      const Answer a = d.Encode(Moving(i), i == 0 || i == 10);
      if (a.sample) stream.push_back(a.sample);
    }
    ASSERT_GE(stream.size(), 8u);
    ASSERT_TRUE(stream[0]->IsKeyFrame());
    size_t next_key = 4;
    while (next_key < stream.size() && !stream[next_key]->IsKeyFrame()) ++next_key;
    ASSERT_LT(next_key, stream.size());
    struct Case {
      const char* name;
      int lost;     // a picture not given to the decoder
      int damaged;  // a picture whose slice data is spoilt
    };
    // (Spoilt slice bytes are not in the table: a decoder may parse them
    // into a picture without noticing, and only says so when it does.)
    const Case cases[] = {{"lost", 3, -1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<DecompressionSession> dec;
      ASSERT_EQ(DecompressionSessionCreate(stream[0]->GetFormatDescription(),
                                           [](void*, OSStatus, uint32_t, const video_buffers::PixelBufferRef&) {},
                                           &dec),
                kNoErr);
      for (int i = 0; i < static_cast<int>(stream.size()); ++i) {
        if (i == c.lost) continue;
        std::vector<uint8_t> bytes = stream[i]->GetDataBuffer()->CopyData();
        if (i == c.damaged) {
          // The slice data of the largest unit, past its header.
          size_t at = 0, largest_at = 0, largest = 0;
          while (at + 4 <= bytes.size()) {
            const size_t len = (size_t(bytes[at]) << 24) | (size_t(bytes[at + 1]) << 16) |
                               (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
            if (len > largest) largest = len, largest_at = at + 4;
            at += 4 + len;
          }
          ASSERT_GT(largest, 16u);
          for (size_t k = largest_at + largest / 2; k < largest_at + largest / 2 + 24; ++k) bytes[k] ^= 0x5A;
        }
        auto block = BlockBuffer::CreateWithData(std::move(bytes));
        std::shared_ptr<SampleBuffer> sample;
        ASSERT_EQ(SampleBuffer::CreateReady(block, stream[0]->GetFormatDescription(), 1, &sample), kNoErr);
        const int broken = c.lost >= 0 ? c.lost : c.damaged;
        const bool whole = i < broken || i >= static_cast<int>(next_key);
        EXPECT_EQ(dec->DecodeFrame(sample, 0, nullptr, nullptr) == kNoErr, whole)
            << "picture " << i;
      }
    }
  }
}

// Length-prefixed units (a sample's data) back to Annex B.
std::vector<uint8_t> ToAnnexB(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at + 4 <= data.size()) {
    const size_t len = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) |
                       (size_t(data[at + 2]) << 8) | data[at + 3];
    at += 4;
    if (len > data.size() - at) break;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), data.begin() + at, data.begin() + at + len);
    at += len;
  }
  return out;
}

// A steady clock for x264's encode times: each picture takes `encode_us`,
// and `gap_us` passes from one picture's end to the next one's start.
struct ScriptedClock {
  std::atomic<int64_t> encode_us{1'000};
  std::atomic<int64_t> gap_us{1'000};
  int64_t now = 0;
  bool in_picture = false;
  int64_t Now() {
    now += in_picture ? encode_us.load() : gap_us.load();
    in_picture = !in_picture;
    return now;
  }
};

Driver::Create X264WithClock(ScriptedClock* clock) {
  return [clock](const CompressionSessionParams& params, CompressionOutputCallback cb,
                 std::unique_ptr<CompressionSession>* session) {
    return CreateX264CompressionSessionTimedBy(params, std::move(cb), session,
                                               [clock] { return clock->Now(); });
  };
}

// The sequence parameter set of a session's stream.
std::optional<SpsInfo> StreamSps(const Answer& a) {
  if (!a.sample || a.sample->GetFormatDescription()->parameter_sets().empty()) return std::nullopt;
  const auto& sps = a.sample->GetFormatDescription()->parameter_sets()[0];
  return ParseH264Sps(sps.data(), sps.size());
}

// x264 takes a change with the next picture, and a second change before
// that replaces the first. New rates that arrive right after a speed move
// leave both in force: the step the speed moved to and the buffer of the
// new rates. The stream leaves room for the references of the step that
// uses most (faster: two).
TEST(X264SpeedTest, NewRatesRightAfterASpeedMoveKeepTheMoveInForce) {
  struct Phase {
    int64_t encode_us, gap_us;  // until the speed moves to `step`
    int step;
    int64_t bps;  // then new rates, before the next picture
    int fps;
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
  };
  // From the fastest step (the sessions put speed first): slower after
  // seconds well below the budget, faster at once above half of it.
  const Case cases[] = {
      {"slower", {{1'000, 1'000'000, 1, 2'100'000, 60}}},
      {"slower then back to the fastest",
       {{1'000, 1'000'000, 1, 8'000'000, 30}, {12'000, 50'000, 0, 2'100'000, 60}}},
      {"to the slowest",
       {{1'000, 1'000'000, 1, 4'000'000, 60},
        {1'000, 1'000'000, 2, 6'000'000, 120},
        {1'000, 1'000'000, 3, 1'500'000, 20}}},
      {"from the slowest back one step",
       {{1'000, 1'000'000, 3, 4'000'000, 60}, {12'000, 50'000, 2, 8'000'000, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    Driver d(X264WithClock(&clock), CodecType::kH264, kRate, 60);
    auto* session = dynamic_cast<QueuedCompressionSession*>(&d.session());
    ASSERT_NE(session, nullptr);
    const Answer key = d.Encode(Moving(0), true);
    const std::optional<SpsInfo> sps = StreamSps(key);
    ASSERT_TRUE(sps);
    EXPECT_GE(sps->max_num_ref_frames, 2);
    ASSERT_TRUE(session->GetAppliedSpeedStep());
    EXPECT_EQ(session->GetAppliedSpeedStep()->applied, 0);
    int n = 1;
    for (const Phase& p : c.phases) {
      SCOPED_TRACE("to step " + std::to_string(p.step));
      clock.encode_us = p.encode_us;
      clock.gap_us = p.gap_us;
      for (int i = 0; i < 60 && session->GetAppliedSpeedStep()->wanted != p.step; ++i) {
        d.Encode(Moving(n++));
      }
      ASSERT_EQ(session->GetAppliedSpeedStep()->wanted, p.step);
      d.SetRates(p.bps, p.fps);
      clock.gap_us = 16'000;
      clock.encode_us = 4'000;  // neither faster nor slower
      d.Encode(Moving(n++));
      const std::optional<AppliedSpeedStep> speed = session->GetAppliedSpeedStep();
      EXPECT_EQ(speed->wanted, p.step);
      EXPECT_EQ(speed->applied, p.step);
      const std::optional<AppliedRateBuffer> buffer = session->GetAppliedRateBuffer();
      ASSERT_TRUE(buffer);
      EXPECT_EQ(buffer->applied_bits, buffer->wanted_bits);
      EXPECT_NEAR(double(buffer->wanted_bits),
                  (p.fps < 30 ? 2.0 : p.fps < 60 ? 1.75 : 1.6) * p.bps / p.fps, 1000);
    }
  }
}

// A BGRA picture one column or row wider than the session (a screen of odd
// size) is encoded without its last column or row, by either encoder.
TEST(OddSizedPictureTest, BgraOfOddSizeEncodesItsEvenPart) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    Driver d(codec.create, codec.type, kRate, 60);
    const std::pair<int, int> sizes[] = {{kW + 1, kH}, {kW, kH + 1}, {kW + 1, kH + 1}, {kW, kH}};
    std::shared_ptr<SampleBuffer> first;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const auto [w, h] = sizes[i];
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      auto pb = video_buffers::PixelBufferRef::Adopt(
          video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kBGRA));
      for (int r = 0; r < h; ++r) {
        uint8_t* row = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
        for (int x = 0; x < w * 4; ++x) row[x] = static_cast<uint8_t>((x * 3 + r * 5 + i * 17) & 0xFF);
      }
      const Answer a = d.Encode(pb, i == 0);
      EXPECT_EQ(a.status, kNoErr);
      ASSERT_TRUE(a.sample);
      if (!first) first = a.sample;
    }
    const std::vector<uint8_t>& sps = first->GetFormatDescription()->parameter_sets()[codec.type == CodecType::kHEVC ? 1 : 0];
    const std::optional<SpsInfo> info = codec.type == CodecType::kHEVC
                                            ? ParseHevcSps(sps.data(), sps.size())
                                            : ParseH264Sps(sps.data(), sps.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, kW);
    EXPECT_EQ(info->height, kH);
  }
}

// The slices of a real picture, taken apart as a damaged stream would: the
// picture is whole only with all its slice headers in their order. x264
// codes one slice per core here; x265 one slice per picture.
TEST(DamagedStreamTest, APictureIsWholeOnlyWithItsSlicesInOrder) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    const bool hevc = codec.type == CodecType::kHEVC;
    Driver d(codec.create, codec.type, 8'000'000, 30);
    const Answer key = d.Encode(Moving(0), true);
    const Answer delta = d.Encode(Moving(1));
    ASSERT_TRUE(key.sample && delta.sample);
    const auto& sets = key.sample->GetFormatDescription()->parameter_sets();
    const std::optional<SpsInfo> sps =
        hevc ? ParseHevcSps(sets[1].data(), sets[1].size()) : ParseH264Sps(sets[0].data(), sets[0].size());
    const std::optional<HevcPpsInfo> pps =
        hevc ? ParseHevcPps(sets[2].data(), sets[2].size()) : std::nullopt;
    ASSERT_TRUE(sps);
    ASSERT_GT(sps->picture_units, 0u);
    for (const Answer* a : {&key, &delta}) {
      const std::vector<uint8_t> bytes = ToAnnexB(a->sample->GetDataBuffer()->CopyData());
      std::vector<NalSpan> whole;
      for (const NalSpan& u : SplitAnnexB(bytes.data(), bytes.size())) {
        const int t = hevc ? HevcNalType(u) : H264NalType(u);
        if (hevc ? (t <= 9 || (t >= 16 && t <= 21)) : (t == 1 || t == 5)) whole.push_back(u);
      }
      ASSERT_FALSE(whole.empty());
      const HevcPpsInfo* p = pps ? &*pps : nullptr;
      EXPECT_TRUE(SlicesInOrder(whole, *sps, p));
      // A slice's first bytes, spoilt: its header says another place or
      // cannot be read.
      std::vector<uint8_t> spoilt(whole[0].data, whole[0].data + whole[0].size);
      spoilt[hevc ? 2 : 1] ^= 0x80;
      std::vector<NalSpan> units = whole;
      units[0] = {spoilt.data(), spoilt.size()};
      EXPECT_FALSE(SlicesInOrder(units, *sps, p)) << "first slice's header spoilt";
      EXPECT_FALSE(SlicesInOrder({}, *sps, p)) << "no slice";
      if (whole.size() < 2) continue;
      struct Case {
        const char* name;
        std::function<void(std::vector<NalSpan>&)> change;
      };
      const Case cases[] = {
          {"first slice lost", [](std::vector<NalSpan>& u) { u.erase(u.begin()); }},
          {"two slices swapped", [](std::vector<NalSpan>& u) { std::swap(u[0], u[1]); }},
          {"a slice twice", [](std::vector<NalSpan>& u) { u.insert(u.begin() + 1, u[1]); }},
          {"last slice first", [](std::vector<NalSpan>& u) { std::rotate(u.begin(), u.end() - 1, u.end()); }},
      };
      for (const Case& c : cases) {
        std::vector<NalSpan> changed = whole;
        c.change(changed);
        EXPECT_FALSE(SlicesInOrder(changed, *sps, p)) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace video_codec::internal
