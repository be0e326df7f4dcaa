// The real libavcodec backing, end to end at a small size.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/video_codec/compression_session.h"
#include "platform/video_codec/decompression_session.h"
#include "platform/video_codec/fake_compression_session.h"
#include "platform/video_codec/libav_common.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

namespace video_codec {
namespace {

// Runs small synthetic pictures through real compression and decompression sessions and checks
// what the sessions refuse. Picture makes the input, the encoder's callback stores each sample in
// Outputs, and the test thread waits there before it submits the next picture. The stored samples
// then go to a decompression session built from the first sample's format description. The
// remaining tests skip encoding: they take parameter sets from FakeCompressionBackend,
// hand-written sample bytes or bad sizes, and check the status codes.
constexpr int kW = 320, kH = 240;

// The luma is a diagonal gradient that moves by 4 levels per n, so successive pictures differ.
// Values wrap at 256: x=319, y=239, n=0 gives 558, stored as 46.
video_buffers::PixelBufferRef Picture(int n) {
  auto pb = video_buffers::PixelBufferRef::Adopt(video_buffers::PixelBuffer::Create(kW, kH, video_buffers::PixelFormat::kNV12));
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) pb->GetBaseAddressOfPlane(0)[y * pb->GetBytesPerRowOfPlane(0) + x] = uint8_t(x + y + n * 4);
  }
  // NV12 chroma has half the rows but the full kW bytes per row, because U and V are interleaved.
  // 128 is neutral, so the picture is grey.
  for (int y = 0; y < kH / 2; ++y) {
    for (int x = 0; x < kW; ++x) pb->GetBaseAddressOfPlane(1)[y * pb->GetBytesPerRowOfPlane(1) + x] = 128;
  }
  return pb;
}

// Collects samples delivered by the encoder's callback, which may run on another thread, while the
// test thread waits for them.
struct Outputs {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uintptr_t, std::shared_ptr<SampleBuffer>>> got;
  void Add(void* ref, std::shared_ptr<SampleBuffer> s) {
    std::lock_guard<std::mutex> l(m);
    got.emplace_back(reinterpret_cast<uintptr_t>(ref), std::move(s));
    cv.notify_all();
  }
  // Waits for the total received so far, not for n new samples, which is why the caller passes i +
  // 1. Returns false after 20 seconds, so a stalled encoder fails the test instead of hanging it.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

class RealSessionTest : public ::testing::TestWithParam<CodecType> {};

TEST_P(RealSessionTest, EncodesAndDecodesRoundTrip) {
  const CodecType codec = GetParam();
  // Declared before enc so that it is destroyed after it: the callback holds a reference to it.
  Outputs out;
  std::unique_ptr<CompressionSession> enc;
  ASSERT_EQ(CompressionSessionCreate({kW, kH, codec, {true, true}},
                                     [&](void* ref, OSStatus st, uint32_t, std::shared_ptr<SampleBuffer> s) {
                                       EXPECT_EQ(st, kNoErr);
                                       out.Add(ref, std::move(s));
                                     },
                                     &enc),
            kNoErr);
  EXPECT_EQ(enc->SetProperty(CompressionProperty::kRealTime, true), kNoErr);
  EXPECT_EQ(enc->SetProperty(CompressionProperty::kAverageBitRate, int32_t{1'000'000}), kNoErr);
  // The property takes a bool, so an integer must be refused as a bad parameter.
  EXPECT_EQ(enc->SetProperty(CompressionProperty::kRealTime, int32_t{3}), kErrParam);
  ASSERT_EQ(enc->PrepareToEncodeFrames(), kNoErr);
  for (int i = 0; i < 3; ++i) {
    // Forces a key frame on the third picture. The first is one anyway because it starts the
    // stream.
    FrameOptions key{i == 2};
    ASSERT_EQ(enc->EncodeFrame(Picture(i), HostClockNow(), MediaTime::Invalid(), &key,
                               reinterpret_cast<void*>(uintptr_t(i + 1))),
              kNoErr);
    // One picture at a time, as the encoder drives it: pictures that pile up
    // behind a busy session are skipped.
    ASSERT_TRUE(out.WaitFor(i + 1));
  }
  // Ends encoding before out.got is read below without its lock.
  enc->Invalidate();

  std::unique_ptr<DecompressionSession> dec;
  video_buffers::PixelBufferRef image;
  const auto& format = out.got[0].second->GetFormatDescription();
  size_t count = 0;
  if (codec == CodecType::kHEVC) {
    format->GetHEVCParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr);
  } else {
    format->GetH264ParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr);
  }
  // HEVC carries VPS, SPS and PPS; H.264 has just SPS and PPS.
  EXPECT_EQ(count, codec == CodecType::kHEVC ? 3u : 2u);
  ASSERT_EQ(DecompressionSessionCreate(format, [&](void*, OSStatus, uint32_t, const video_buffers::PixelBufferRef& img) { image = img; }, &dec),
            kNoErr);
  for (size_t i = 0; i < out.got.size(); ++i) {
    EXPECT_EQ(out.got[i].first, i + 1);  // in submission order
    ASSERT_TRUE(out.got[i].second);
    EXPECT_EQ(out.got[i].second->IsKeyFrame(), i == 0 || i == 2) << i;
    // Cleared so that a picture left from the previous sample cannot satisfy the check. The check
    // right after DecodeFrame also relies on the callback having run before that call returns.
    image = {};
    EXPECT_EQ(dec->DecodeFrame(out.got[i].second, 0, nullptr, nullptr), kNoErr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), kW);
    // The software decoders hand out their own I420 pictures, the hardware
    // its NV12 ones.
    EXPECT_EQ(image->GetPixelFormat(), dec->IsHardwareAccelerated() ? video_buffers::PixelFormat::kNV12
                                                                    : video_buffers::PixelFormat::kI420);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealSessionTest, ::testing::Values(CodecType::kH264, CodecType::kHEVC));

// A sample that cannot be decoded must give an error status and still exactly one callback,
// without a picture.
TEST(DecompressionSessionTest, HostileSamplesAreBadDataNotCrashes) {
  const auto sets = FakeCompressionBackend::ParameterSets(CodecType::kH264, kW, kH);
  std::shared_ptr<const FormatDescription> format;
  ASSERT_EQ(FormatDescription::CreateFromH264ParameterSets({sets[0].data(), sets[1].data()},
                                                           {sets[0].size(), sets[1].size()}, 4, &format),
            kNoErr);
  int callbacks = 0;
  std::unique_ptr<DecompressionSession> dec;
  ASSERT_EQ(DecompressionSessionCreate(format, [&](void*, OSStatus st, uint32_t, const video_buffers::PixelBufferRef& img) {
              ++callbacks;
              EXPECT_FALSE(img);
            }, &dec),
            kNoErr);
  // Each sample should start with a four-byte big-endian length. The first claims 9 bytes while 2
  // follow; the third ends inside the prefix itself.
  const std::vector<std::vector<uint8_t>> samples = {
      {0, 0, 0, 9, 0x65, 1},              // length past the end
      {0, 0, 0, 0},                       // zero length
      {0, 0},                             // cut prefix
      {0, 0, 0, 3, 0x65, 0xFF, 0xFF},     // garbage slice
      {0, 0, 0, 2, 0x41, 0x9A},           // delta slice with no picture before
  };
  for (const auto& bytes : samples) {
    std::shared_ptr<SampleBuffer> sample;
    auto block = BlockBuffer::CreateEmpty();
    block->AppendMemoryBlock(bytes.data(), bytes.size());
    ASSERT_EQ(SampleBuffer::CreateReady(block, format, 1, &sample), kNoErr);
    EXPECT_NE(dec->DecodeFrame(sample, 0, nullptr, nullptr), kNoErr);
  }
  // Compared before the not-ready sample is sent, so that one is not part of the count.
  EXPECT_EQ(callbacks, static_cast<int>(samples.size()));
  EXPECT_NE(dec->DecodeFrame(SampleBuffer::CreateNotReady(format), 0, nullptr, nullptr), kNoErr);
}

TEST(DecompressionSessionTest, RefusesPicturesOtherThan420) {
  const auto sets = FakeCompressionBackend::ParameterSets(CodecType::kHEVC, 640, 360, 3);
  std::shared_ptr<const FormatDescription> format;
  // Reading these parameter sets succeeds; the refusal is expected later, when a session is
  // created for them.
  ASSERT_EQ(FormatDescription::CreateFromHEVCParameterSets({sets[0].data(), sets[1].data(), sets[2].data()},
                                                           {sets[0].size(), sets[1].size(), sets[2].size()}, 4, &format),
            kNoErr);
  std::unique_ptr<DecompressionSession> dec;
  EXPECT_EQ(DecompressionSessionCreate(format, [](void*, OSStatus, uint32_t, const video_buffers::PixelBufferRef&) {}, &dec),
            kErrUnsupportedFormat);
}

TEST(CompressionSessionTest, RejectsSizesItCannotEncode) {
  std::unique_ptr<CompressionSession> enc;
  auto cb = [](void*, OSStatus, uint32_t, std::shared_ptr<SampleBuffer>) {};
  // In turn: zero width, odd width, negative height and a width far too large.
  for (auto [w, h] : {std::pair{0, 240}, {321, 240}, {320, -2}, {100000, 240}}) {
    EXPECT_EQ(CompressionSessionCreate({w, h, CodecType::kH264, {}}, cb, &enc), kErrParam) << w << "x" << h;
  }
  ASSERT_EQ(CompressionSessionCreate({kW, kH, CodecType::kH264, {}}, cb, &enc), kNoErr);
  auto wrong = video_buffers::PixelBufferRef::Adopt(video_buffers::PixelBuffer::Create(64, 64, video_buffers::PixelFormat::kNV12));
  // The session itself is valid here; the 64x64 picture is refused because it does not match the
  // session's 320x240.
  EXPECT_EQ(enc->EncodeFrame(wrong, HostClockNow(), MediaTime::Invalid(), nullptr, nullptr), kErrParam);
}

}  // namespace
}  // namespace video_codec
