// The host's audio source over a fake capture: sink handling, options and
// the conversion of planar float buffers into 10 ms 16-bit blocks.
#include "remoting/src/remoting_impl/audio_capture/audio_capture_osx.h"

#include <cmath>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

using velmora::test::LogCapture;
using Info = VideoCaptureInterface::AudioCallbackInfo;

// Keeps the installed callback and calls it as the capture's audio thread
// would, under its audio-callback lock.
using FakeCapture = remoting::testing::FakeVideoCapture;

struct Block {
  int bits;
  int rate;
  size_t channels;
  size_t frames;
  std::vector<int16_t> samples;
};

class RecordingSink : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    const auto* samples = static_cast<const int16_t*>(data);
    blocks.push_back({bits, rate, channels, frames,
                      std::vector<int16_t>(samples, samples + frames * channels)});
  }
  std::vector<size_t> Sizes() const {
    std::vector<size_t> sizes;
    for (const auto& b : blocks) sizes.push_back(b.frames);
    return sizes;
  }
  // The left channel of every block, in order.
  std::vector<int16_t> Channel(size_t c) const {
    std::vector<int16_t> out;
    for (const auto& b : blocks) {
      for (size_t t = 0; t < b.frames; ++t) out.push_back(b.samples[t * b.channels + c]);
    }
    return out;
  }
  std::vector<Block> blocks;
};

// A ramp: frame i of the stream holds (first + i) / 32767 on the left and
// its negative on the right.
std::vector<std::vector<float>> Ramp(int first, int frames) {
  std::vector<std::vector<float>> planes(2, std::vector<float>(frames));
  for (int i = 0; i < frames; ++i) {
    planes[0][i] = static_cast<float>(first + i) / 32767.0f;
    planes[1][i] = -planes[0][i];
  }
  return planes;
}

class AudioCaptureOSXTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  rtc::scoped_refptr<AudioCaptureOSX> source_ = rtc::make_ref_counted<AudioCaptureOSX>(capture_);
  RecordingSink sink_;
};

TEST(AudioCaptureConversionTest, ClampsAndRoundsTiesToEven) {
  struct Case {
    float x;
    int16_t expected;
  };
  const Case cases[] = {
      {1.5f, 32767},   {1.0f, 32767},   {-1.0f, -32767}, {-1.5f, -32767}, {0.5f, 16384},
      {-0.5f, -16384}, {0.25f, 8192},   {0.75f, 24575},  {0.0f, 0},       {-0.0f, 0},
      {1e-5f, 0},      {INFINITY, 32767}, {-INFINITY, -32767}, {NAN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioCaptureOSX::ConvertSample(c.x), c.expected) << c.x;
  }
}

TEST_F(AudioCaptureOSXTest, InterleavesPlanesIntoTenMillisecondBlocks) {
  source_->AddSink(&sink_);
  capture_->PushAudio(Ramp(0, 960));
  ASSERT_EQ(sink_.Sizes(), (std::vector<size_t>{480, 480}));
  for (const auto& block : sink_.blocks) {
    EXPECT_EQ(block.bits, 16);
    EXPECT_EQ(block.rate, 48000);
    EXPECT_EQ(block.channels, 2u);
  }
  // Left then right, frame after frame.
  const auto& first = sink_.blocks[0].samples;
  EXPECT_EQ(std::vector<int16_t>(first.begin(), first.begin() + 6),
            (std::vector<int16_t>{0, 0, 1, -1, 2, -2}));
  const auto left = sink_.Channel(0);
  for (int i = 0; i < 960; ++i) ASSERT_EQ(left[i], i);

  // Three channels at 16 kHz: 160-frame blocks, interleaved by channel.
  sink_.blocks.clear();
  capture_->PushAudio({std::vector<float>(160, 0.5f), std::vector<float>(160, -0.5f),
                       std::vector<float>(160, 1.0f)},
                      16000);
  ASSERT_EQ(sink_.Sizes(), std::vector<size_t>{160});
  EXPECT_EQ(sink_.blocks[0].channels, 3u);
  EXPECT_EQ(std::vector<int16_t>(sink_.blocks[0].samples.begin(),
                                 sink_.blocks[0].samples.begin() + 3),
            (std::vector<int16_t>{16384, -16384, 32767}));
}

TEST_F(AudioCaptureOSXTest, CarriesThePartialBlockIntoTheNextBuffer) {
  source_->AddSink(&sink_);
  // 1,024 frames: two whole blocks, 64 frames kept.
  capture_->PushAudio(Ramp(0, 1024));
  EXPECT_EQ(sink_.Sizes(), (std::vector<size_t>{480, 480}));
  // The next 1,024 complete the third block and make a fourth; 128 kept.
  capture_->PushAudio(Ramp(1024, 1024));
  EXPECT_EQ(sink_.Sizes(), (std::vector<size_t>{480, 480, 480, 480}));
  // Small buffers add up.
  for (int i = 0; i < 4; ++i) capture_->PushAudio(Ramp(2048 + 88 * i, 88));
  EXPECT_EQ(sink_.blocks.size(), 5u);
  // Nothing lost or repeated: the stream is the ramp, frame by frame.
  const auto left = sink_.Channel(0);
  const auto right = sink_.Channel(1);
  ASSERT_EQ(left.size(), 2400u);
  for (int i = 0; i < 2400; ++i) {
    ASSERT_EQ(left[i], i) << i;
    ASSERT_EQ(right[i], -i) << i;
  }
  // A change of format starts a new block.
  sink_.blocks.clear();
  capture_->PushAudio(Ramp(0, 100));
  capture_->PushAudio({std::vector<float>(441, 0.0f)}, 44100);
  ASSERT_EQ(sink_.Sizes(), std::vector<size_t>{441});
  EXPECT_EQ(sink_.blocks[0].channels, 1u);
}

TEST_F(AudioCaptureOSXTest, RefusesBuffersWhoseSizeOrFormatDoesNotAddUp) {
  source_->AddSink(&sink_);
  std::vector<float> data(480 * 2, 0.25f);
  const size_t whole = data.size() * sizeof(float);
  struct Case {
    const char* what;
    size_t bytes;
    Info info;
    const char* log;
  };
  const Case cases[] = {
      {"short by one byte", whole - 1, {48000, 2, 32, 480}, "Audio buffer size mismatch"},
      {"half the planes", whole / 2, {48000, 2, 32, 480}, "Audio buffer size mismatch"},
      {"more frames than bytes", whole, {48000, 2, 32, 4800}, "Audio buffer size mismatch"},
      {"more channels than bytes", whole, {48000, 8, 32, 480}, "Audio buffer size mismatch"},
      {"huge frame count", whole, {48000, 2, 32, 0xffffffffu}, "Audio buffer size mismatch"},
      {"longer than promised", whole + 4, {48000, 2, 32, 480}, "Audio buffer size mismatch"},
      {"16-bit", whole, {48000, 2, 16, 480}, "Unsupported audio buffer"},
      {"no channels", 0, {48000, 0, 32, 480}, "Unsupported audio buffer"},
      {"rate below 100 Hz", whole, {50, 2, 32, 480}, "Unsupported audio buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    capture_->PushAudioRaw(data.data(), c.bytes, c.info);
    EXPECT_TRUE(sink_.blocks.empty());
    EXPECT_TRUE(log.HasPrefix(c.log)) << log.Text();
  }
  // A null pointer with frames is refused too.
  capture_->PushAudioRaw(nullptr, whole, Info{48000, 2, 32, 480});
  EXPECT_TRUE(sink_.blocks.empty());
  // A refused buffer leaves a kept partial block alone.
  capture_->PushAudio(Ramp(0, 300));
  capture_->PushAudioRaw(data.data(), 7, Info{48000, 2, 32, 480});
  capture_->PushAudio(Ramp(300, 180));
  ASSERT_EQ(sink_.Sizes(), std::vector<size_t>{480});
  EXPECT_EQ(sink_.Channel(0)[479], 479);
}

TEST_F(AudioCaptureOSXTest, SinksStateAndCallback) {
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kInitializing);
  EXPECT_FALSE(source_->remote());
  EXPECT_FALSE(capture_->audio_callback_installed()) << "nothing flows before a sink";

  LogCapture log;
  source_->AddSink(&sink_);
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kLive);
  EXPECT_TRUE(capture_->audio_callback_installed());
  source_->AddSink(&sink_);
  EXPECT_EQ(log.Count("Audio track changed, added"), 1);
  EXPECT_EQ(capture_->audio_callback_installs(), 2) << "the same sink again restarts the callback";

  source_->AddSink(nullptr);
  EXPECT_TRUE(log.Has("Add audio sink failed, null"));
  EXPECT_EQ(capture_->audio_callback_installs(), 2);
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kLive);

  source_->RemoveSink(&sink_);
  EXPECT_TRUE(log.Has("Audio track changed, removed"));
  EXPECT_EQ(source_->state(), webrtc::MediaSourceInterface::kEnded);
  EXPECT_FALSE(capture_->audio_callback_installed());
  capture_->PushAudio(Ramp(0, 480));
  EXPECT_TRUE(sink_.blocks.empty());
  // Removing again forgets nothing more and logs nothing more.
  source_->RemoveSink(&sink_);
  EXPECT_EQ(log.Count("Audio track changed, removed"), 1);

  // With no sink the conversion delivers nothing (called directly).
  std::vector<float> data(960, 0.1f);
  source_->OnAudioData(data.data(), data.size() * sizeof(float), Info{48000, 2, 32, 480});
  EXPECT_TRUE(sink_.blocks.empty());
}

TEST_F(AudioCaptureOSXTest, OptionsAreFixed) {
  const cricket::AudioOptions options = source_->options();
  EXPECT_EQ(options.echo_cancellation, false);
  EXPECT_EQ(options.auto_gain_control, false);
  EXPECT_EQ(options.noise_suppression, false);
  EXPECT_EQ(options.highpass_filter, false);
  EXPECT_EQ(options.stereo_swapping, false);
  EXPECT_EQ(options.audio_jitter_buffer_max_packets, 0);
  EXPECT_EQ(options.audio_jitter_buffer_fast_accelerate, true);
  EXPECT_EQ(options.audio_jitter_buffer_min_delay_ms, 0);
  EXPECT_FALSE(options.combined_audio_video_bwe.has_value());
  EXPECT_FALSE(options.audio_network_adaptor.has_value());
}

TEST_F(AudioCaptureOSXTest, GoneCaptureAndGoneSource) {
  // A source that goes away takes its callback with it.
  source_->AddSink(&sink_);
  source_ = nullptr;
  EXPECT_FALSE(capture_->audio_callback_installed());

  // A capture that is gone: Start and Stop do nothing, the sink still counts.
  auto orphan = rtc::make_ref_counted<AudioCaptureOSX>(std::weak_ptr<VideoCaptureInterface>());
  orphan->AddSink(&sink_);
  EXPECT_EQ(orphan->state(), webrtc::MediaSourceInterface::kLive);
  orphan->RemoveSink(&sink_);
  EXPECT_EQ(orphan->state(), webrtc::MediaSourceInterface::kEnded);
}

}  // namespace
}  // namespace remoting
