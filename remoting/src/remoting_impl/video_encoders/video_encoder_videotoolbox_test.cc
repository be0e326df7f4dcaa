#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/screen_capture/frame_code.h"
#include "platform/video_codec/annexb.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

#include "platform/video_codec/fake_compression_session.h"
#include "tests/support/common/log_capture.h"

namespace {

namespace vt = video_codec;
using Bytes = std::vector<uint8_t>;
using P = vt::CompressionProperty;

video_buffers::PixelBufferRef Picture(int w, int h) {
  return video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
}

class VideoEncoderVideoToolboxTest : public ::testing::Test {
 protected:
  struct Result {
    uint8_t code;
    Bytes data;
  };
  Result Encode(const video_buffers::PixelBufferRef& pic, bool key = false) {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 99;
    const uint8_t code = encoder_.Encode(pic.get(), key, &data, &size, &qp);
    // The fake's samples carry no quantiser.
    if (code == VideoEncoderInterface::kEncoded) {
      EXPECT_EQ(qp, VideoEncoderInterface::kUnknownQp);
    }
    return {code, data ? Bytes(data, data + size) : Bytes{}};
  }
  // The fake's picture unit: 00 00 00 01, header, 0x88, frame index, 0x80.
  static int FrameIndexOf(const Bytes& annexb, size_t header_size) {
    return annexb.size() >= 4 + header_size + 2 ? annexb[annexb.size() - 2] : -1;
  }

  velmora::test::LogCapture log_;
  vt::FakeCompressionBackend fake_;
  // A wait long enough that the fake's immediate answers always make it on
  // a busy machine; the production wait is used with the real encoders.
  static constexpr std::chrono::milliseconds kWait{1000};
  VideoEncoderVideoToolbox encoder_{kWait};
  video_buffers::PixelBufferRef pic720_ = Picture(1280, 720);
  video_buffers::PixelBufferRef pic1080_ = Picture(1920, 1080);
};

TEST_F(VideoEncoderVideoToolboxTest, InitAcceptsOnlyH264AndH265) {
  struct Case {
    VideoCodecType type;
    bool ok;
    const char* line;
  };
  const Case cases[] = {
      {VideoCodecType::kH264, true, nullptr},
      {VideoCodecType::kH265, true, nullptr},
      {VideoCodecType::kH265_444, false, "Unsupported codec: H265 4:4:4"},
      {VideoCodecType::kAV1, false, "Unsupported codec: AV1"},
      {static_cast<VideoCodecType>(0), false, "Unsupported codec: UNKNOWN"},
  };
  for (const auto& c : cases) {
    VideoEncoderVideoToolbox encoder;
    log_.Clear();
    EXPECT_EQ(encoder.Init(c.type), c.ok);
    if (c.line) {
      EXPECT_TRUE(log_.Has(c.line)) << c.line;
    }
  }
  // No session yet: the encoder a session would have on this machine.
  EXPECT_EQ(encoder_.GetImplementationName(),
            vt::EncoderImplementationName(vt::CodecType::kH264));
  EXPECT_EQ(encoder_.IsHardwareAccelerated(), vt::HasHardwareEncoder(vt::CodecType::kH264));
  EXPECT_EQ(encoder_.GetDevice(), nullptr);
  // Never initialised: encoding fails without a session.
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kFailed);
  EXPECT_TRUE(log_.Has("Init encode session failed"));
  EXPECT_TRUE(fake_.Sessions().empty());
}

TEST_F(VideoEncoderVideoToolboxTest, SessionIsConfiguredForLowLatency) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH265));
  ASSERT_EQ(Encode(pic720_).code, VideoEncoderInterface::kEncoded);
  const auto sessions = fake_.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].params.codec, vt::CodecType::kHEVC);
  EXPECT_EQ(sessions[0].params.width, 1280);
  EXPECT_TRUE(sessions[0].params.encoder_specification.require_hardware_accelerated_encoder);
  EXPECT_TRUE(sessions[0].params.encoder_specification.enable_low_latency_rate_control);
  EXPECT_EQ(sessions[0].prepare_calls, 1);
  std::vector<P> keys;
  for (const auto& [k, v] : sessions[0].properties) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<P>{P::kRealTime, P::kPrioritizeEncodingSpeedOverQuality,
                                  P::kMaxFrameDelayCount, P::kProfileLevel,
                                  P::kAllowFrameReordering, P::kColorPrimaries, P::kYCbCrMatrix,
                                  P::kTransferFunction, P::kMaxKeyFrameInterval,
                                  P::kMaxKeyFrameIntervalDuration}));
  EXPECT_EQ(*fake_.LastProperty(0, P::kProfileLevel), vt::PropertyValue(vt::ProfileLevel::kHEVCMainAutoLevel));
  EXPECT_EQ(*fake_.LastProperty(0, P::kMaxKeyFrameInterval), vt::PropertyValue(int32_t{10000}));
  EXPECT_EQ(*fake_.LastProperty(0, P::kMaxKeyFrameIntervalDuration), vt::PropertyValue(int32_t{600}));
}

TEST_F(VideoEncoderVideoToolboxTest, RatesBoundTheStreamAndSurviveSessionRebuilds) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH264));
  // Asked for before any session exists: kept for the first one.
  encoder_.SetRates(20000, 60);
  ASSERT_EQ(Encode(pic720_).code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(*fake_.LastProperty(0, P::kAverageBitRate), vt::PropertyValue(int32_t{20'000'000}));
  // 20 Mbit/s is 2.5 MB per second; the limit must not exceed the average.
  EXPECT_EQ(*fake_.LastProperty(0, P::kDataRateLimits), vt::PropertyValue(vt::DataRateLimit{2'500'000, 1}));
  EXPECT_EQ(*fake_.LastProperty(0, P::kExpectedFrameRate), vt::PropertyValue(int32_t{60}));

  encoder_.SetRates(3000, 30);
  EXPECT_EQ(*fake_.LastProperty(0, P::kAverageBitRate), vt::PropertyValue(int32_t{3'000'000}));
  // A paused stream asks for 0 kbps: not passed on.
  encoder_.SetRates(0, 30);
  EXPECT_EQ(*fake_.LastProperty(0, P::kAverageBitRate), vt::PropertyValue(int32_t{3'000'000}));

  // A new size builds a new session, which starts with the last rates.
  ASSERT_EQ(Encode(pic1080_).code, VideoEncoderInterface::kEncoded);
  const auto sessions = fake_.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions[0].invalidated);
  EXPECT_EQ(sessions[1].params.width, 1920);
  EXPECT_EQ(sessions[1].params.height, 1080);
  EXPECT_EQ(*fake_.LastProperty(1, P::kAverageBitRate), vt::PropertyValue(int32_t{3'000'000}));
  EXPECT_EQ(*fake_.LastProperty(1, P::kDataRateLimits), vt::PropertyValue(vt::DataRateLimit{375'000, 1}));
  EXPECT_EQ(*fake_.LastProperty(1, P::kExpectedFrameRate), vt::PropertyValue(int32_t{30}));
  // The same size again keeps the session.
  ASSERT_EQ(Encode(pic1080_).code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(fake_.Sessions().size(), 2u);

  // Requests beyond the session's 32-bit numbers are narrowed, never wrapped
  // into negative or tiny values.
  encoder_.SetRates(UINT32_MAX, UINT32_MAX);
  EXPECT_EQ(*fake_.LastProperty(1, P::kAverageBitRate), vt::PropertyValue(INT32_MAX));
  EXPECT_EQ(*fake_.LastProperty(1, P::kDataRateLimits),
            vt::PropertyValue(vt::DataRateLimit{int64_t{UINT32_MAX} * 1000 / 8, 1}));
  EXPECT_EQ(*fake_.LastProperty(1, P::kExpectedFrameRate), vt::PropertyValue(INT32_MAX));
}

TEST_F(VideoEncoderVideoToolboxTest, KeyFramesCarryParameterSetsAskedForOrNot) {
  struct Case {
    VideoCodecType type;
    vt::CodecType codec;
    size_t header;
    bool asked;  // false: the session's first picture is a key frame anyway
  };
  const Case cases[] = {{VideoCodecType::kH264, vt::CodecType::kH264, 1, true},
                        {VideoCodecType::kH265, vt::CodecType::kHEVC, 2, true},
                        {VideoCodecType::kH264, vt::CodecType::kH264, 1, false},
                        {VideoCodecType::kH265, vt::CodecType::kHEVC, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (c.asked ? " asked" : " not asked"));
    VideoEncoderVideoToolbox encoder;
    ASSERT_TRUE(encoder.Init(c.type));
    log_.Clear();
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    ASSERT_EQ(encoder.Encode(pic720_.get(), c.asked, &data, &size, &qp), VideoEncoderInterface::kEncoded);
    const Bytes out(data, data + size);
    const auto sets = vt::FakeCompressionBackend::ParameterSets(c.codec, 1280, 720);
    Bytes expected;
    for (const auto& s : sets) {
      expected.insert(expected.end(), {0, 0, 0, 1});
      expected.insert(expected.end(), s.begin(), s.end());
    }
    ASSERT_GT(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    // Then the picture, with its own start code.
    EXPECT_EQ(Bytes(out.begin() + expected.size(), out.begin() + expected.size() + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_TRUE(log_.HasPrefix("Param set 0 Bytes: " + std::string(c.header == 1 ? "67 42 c0 1f" : "40 01 0c 01")));
    EXPECT_TRUE(log_.HasPrefix("Param set " + std::to_string(sets.size() - 1) + " Bytes: "));

    // A delta frame: only the picture.
    ASSERT_EQ(encoder.Encode(pic720_.get(), false, &data, &size, &qp), VideoEncoderInterface::kEncoded);
    EXPECT_EQ(size, 4 + c.header + 3);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 0, 0, 1}));
  }
}

// An output that misses the wait is still the reference of the encoder's
// next picture: the next Encode hands it out (and submits nothing), so the
// stream stays whole without a key frame. One that never comes is given up
// after a second wait, and the next picture is a key frame.
TEST_F(VideoEncoderVideoToolboxTest, LateOutputIsHandedOutByTheNextEncode) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH264));
  ASSERT_EQ(Encode(pic720_, true).code, VideoEncoderInterface::kEncoded);  // frame 0
  vt::FakeCompressionBackend::Step late;
  late.delay_ms = 1300;  // past one wait, within two
  fake_.Push(late);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kNoOutput);  // frame 1, late
  EXPECT_TRUE(log_.Has("Frame dropped"));
  auto r = Encode(pic720_);
  ASSERT_EQ(r.code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(FrameIndexOf(r.data, 1), 1) << "the late picture, not a new one";
  r = Encode(pic720_);
  ASSERT_EQ(r.code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(FrameIndexOf(r.data, 1), 2);
  EXPECT_EQ(fake_.Sessions()[0].forced_key_frames,
            (std::vector<bool>{true, false, false})) << "no key frame needed";

  // A picture that is never answered: the next Encode waits once more,
  // gives it up and submits a key frame.
  vt::FakeCompressionBackend::Step silent;
  silent.no_callback = true;
  fake_.Push(silent);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kNoOutput);  // frame 3
  r = Encode(pic720_);
  ASSERT_EQ(r.code, VideoEncoderInterface::kEncoded);
  EXPECT_TRUE(log_.Has("Late frame given up"));
  EXPECT_EQ(FrameIndexOf(r.data, 1), 4);
  EXPECT_TRUE(fake_.Sessions()[0].forced_key_frames.back());
}

// Every way a consumed picture ends without output keeps a key frame
// pending for the next submitted picture, whatever the caller asks.
TEST_F(VideoEncoderVideoToolboxTest, ConsumedPictureWithoutOutputMakesTheNextAKeyFrame) {
  using Step = vt::FakeCompressionBackend::Step;
  Step callback_error;
  callback_error.callback_status = vt::kErrBadData;
  Step drop;
  drop.drop = true;
  Step bad_length;
  bad_length.bad_length = true;
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH265));
  ASSERT_EQ(Encode(pic720_, true).code, VideoEncoderInterface::kEncoded);
  for (const Step& step : {callback_error, drop, bad_length}) {
    fake_.Push(step);
    EXPECT_NE(Encode(pic720_).code, VideoEncoderInterface::kEncoded);
    const auto r = Encode(pic720_);
    ASSERT_EQ(r.code, VideoEncoderInterface::kEncoded);
    EXPECT_TRUE(fake_.Sessions().back().forced_key_frames.back());
    // ...with its parameter sets in front.
    EXPECT_EQ(vt::HevcNalType(vt::SplitAnnexB(r.data.data(), r.data.size()).front()), 32);
    EXPECT_FALSE(Encode(pic720_).data.empty());
    EXPECT_FALSE(fake_.Sessions().back().forced_key_frames.back()) << "pending only once";
  }
}

TEST_F(VideoEncoderVideoToolboxTest, FailuresAreReportedAndTheNextFrameRecovers) {
  using Step = vt::FakeCompressionBackend::Step;
  struct Case {
    const char* name;
    Step step;
    uint8_t code;
    const char* line;
  };
  Step encode_error;
  encode_error.encode_status = vt::kErrEncoderMalfunction;
  Step callback_error;
  callback_error.callback_status = vt::kErrBadData;
  Step drop;
  drop.drop = true;
  Step silent;
  silent.no_callback = true;
  Step bad_length;
  bad_length.bad_length = true;
  // A session that answers with an error (an encoder that failed, or could
  // not be reopened for new rates) is an encoder failure, not a dropped
  // frame: the caller must learn of it to fall back.
  const Case cases[] = {
      {"submit fails", encode_error, VideoEncoderInterface::kFailed, "EncodeFrame failed: -12912"},
      {"callback error", callback_error, VideoEncoderInterface::kFailed, "VT callback error: -12909"},
      {"dropped", drop, VideoEncoderInterface::kNoOutput, "Null sampleBuffer"},
      {"never answered", silent, VideoEncoderInterface::kNoOutput, "Frame dropped"},
      {"length past the end", bad_length, VideoEncoderInterface::kFailed, "Malformed encoder output"},
  };
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH264));
  for (const auto& c : cases) {
    log_.Clear();
    fake_.Push(c.step);
    EXPECT_EQ(Encode(pic720_).code, c.code) << c.name;
    EXPECT_TRUE(log_.Has(c.line)) << c.name;
    EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kEncoded) << c.name;
  }
}

// A session whose encoder is broken answers every picture with an error:
// each Encode reports the failure, and the next one builds a new session
// instead of answering "no output" for ever.
TEST_F(VideoEncoderVideoToolboxTest, ABrokenSessionIsAFailureAndIsRebuilt) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH264));
  ASSERT_EQ(Encode(pic720_, true).code, VideoEncoderInterface::kEncoded);
  vt::FakeCompressionBackend::Step broken;
  broken.callback_status = vt::kErrEncoderMalfunction;
  fake_.Push(broken);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kFailed);
  const auto r = Encode(pic720_);
  ASSERT_EQ(r.code, VideoEncoderInterface::kEncoded);
  ASSERT_EQ(fake_.Sessions().size(), 2u);
  EXPECT_TRUE(fake_.Sessions()[0].invalidated);
  EXPECT_EQ(fake_.Sessions()[1].forced_key_frames, std::vector<bool>{true});
}

// A picture that the session's rate control left out before encoding it is
// no output, and nothing refers to it: the next picture is no key frame.
TEST_F(VideoEncoderVideoToolboxTest, APictureLeftOutByTheRateControlNeedsNoKeyFrame) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH265));
  ASSERT_EQ(Encode(pic720_, true).code, VideoEncoderInterface::kEncoded);
  vt::FakeCompressionBackend::Step skipped;
  skipped.skip = true;
  fake_.Push(skipped);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kNoOutput);
  EXPECT_FALSE(log_.Has("Null sampleBuffer"));
  ASSERT_EQ(Encode(pic720_).code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(fake_.Sessions()[0].forced_key_frames, (std::vector<bool>{true, false, false}));
}

TEST_F(VideoEncoderVideoToolboxTest, SessionCreationFailuresRetryOnTheNextFrame) {
  ASSERT_TRUE(encoder_.Init(VideoCodecType::kH264));
  fake_.FailNextCreate(vt::kErrCouldNotFindEncoder);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kFailed);
  EXPECT_TRUE(log_.Has("Failed to create encode session: -12908"));
  EXPECT_TRUE(log_.Has("Init encode session failed"));
  fake_.FailNextPrepare(vt::kErrEncoderMalfunction);
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kFailed);
  EXPECT_TRUE(log_.Has("Failed to prepare encode session: -12912"));
  EXPECT_EQ(Encode(pic720_).code, VideoEncoderInterface::kEncoded);
  EXPECT_EQ(fake_.Sessions().size(), 2u);
}

// The real encoders behind the sessions, and the real decoder as the viewer
// runs it: rates that move up and down, by small and large steps, go into the
// running encoders. Every picture must decode to its own frame number, and
// no key frame comes that nobody asked for.
TEST(RealEncoderTest, RateChangesKeepTheStreamDecodable) {
  struct Case {
    VideoCodecType type;
    std::vector<int> sets;
    std::vector<int> key_pictures;
  };
  const Case cases[] = {{VideoCodecType::kH264, {7, 8}, {5}},
                        {VideoCodecType::kH265, {32, 33, 34}, {19, 20, 21}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    velmora::test::LogCapture log;
    VideoEncoderVideoToolbox encoder(std::chrono::seconds(10));
    VideoDecoderVideoToolbox decoder;
    ASSERT_TRUE(encoder.Init(c.type));
    ASSERT_TRUE(decoder.Init(c.type, nullptr));
    uint32_t number = 0;
    int unasked_key_frames = 0;
    const std::pair<uint32_t, uint32_t> rates[] = {{0, 0}, {2100, 60}, {300, 30}, {4000, 60}};
    for (const auto& [kbps, fps] : rates) {
      if (kbps) encoder.SetRates(kbps, fps);
      for (int i = 0; i < 3; ++i, ++number) {
        auto pic = Picture(640, 360);
        std::memset(pic->GetBaseAddressOfPlane(0), 128, pic->GetBytesPerRowOfPlane(0) * 360);
        std::memset(pic->GetBaseAddressOfPlane(1), 128, pic->GetBytesPerRowOfPlane(1) * 180);
        screen_capture::DrawFrameCode(number, pic->GetBaseAddressOfPlane(0),
                                        pic->GetBytesPerRowOfPlane(0), 640, 360);
        uint8_t* data = nullptr;
        size_t size = 0;
        uint32_t qp = 0;
        const bool asked = number == 0;
        ASSERT_EQ(encoder.Encode(pic.get(), asked, &data, &size, &qp), VideoEncoderInterface::kEncoded);
        const Bytes au(data, data + size);
        encoder.ReleaseFrame();
        bool has_sets = false, key = false;
        for (const auto& u : vt::SplitAnnexB(au.data(), au.size())) {
          const int t = c.type == VideoCodecType::kH265 ? vt::HevcNalType(u) : vt::H264NalType(u);
          has_sets = has_sets || std::count(c.sets.begin(), c.sets.end(), t);
          key = key || std::count(c.key_pictures.begin(), c.key_pictures.end(), t);
        }
        if (key) {
          EXPECT_TRUE(has_sets) << "key frame " << number << " without its parameter sets";
          if (!asked) ++unasked_key_frames;
        }
        auto picture = decoder.Decode(au.data(), au.size(), 0, 0);
        ASSERT_TRUE(picture) << number;
        auto* decoded = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
        EXPECT_EQ(screen_capture::ReadFrameCode(decoded->GetBaseAddressOfPlane(0),
                                                  decoded->GetBytesPerRowOfPlane(0),
                                                  decoded->GetWidth(), decoded->GetHeight()),
                  std::optional<uint32_t>(number))
            << "at " << kbps << " kbps";
      }
    }
    // Both take the rates in place: no reopen, no key frame.
    EXPECT_EQ(unasked_key_frames, 0);
  }
}

}  // namespace
