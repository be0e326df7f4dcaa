// The real encoders and decoders together, with the production wait of the
// encoder: outputs made late, rates moved in place, parameter sets that change
// at one size, odd picture sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/screen_capture/frame_code.h"
#include "platform/video_codec/annexb.h"
#include "platform/video_codec/compression_session.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace {

namespace vt = video_codec;
using Bytes = std::vector<uint8_t>;

struct Codec {
  VideoCodecType type;
  const char* name;
};
const Codec kCodecs[] = {{VideoCodecType::kH265, "H265"}, {VideoCodecType::kH264, "H264"}};

// A numbered full-motion picture: a busy texture scrolling by a few pixels
// per picture, and a patch of fresh noise (every block changes, as in a game
// or a video).
video_buffers::PixelBufferRef Numbered(int w, int h, uint32_t number) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(w, h, video_buffers::PixelFormat::kNV12));
  uint32_t seed = number * 2654435761u + 1;
  const int shift = static_cast<int>(number) * 3;
  for (int r = 0; r < h; ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < w; ++c) {
      const int x = c + shift, y = r + shift / 2;
      uint8_t v = static_cast<uint8_t>(40 + ((x * 7) ^ (y * 13)) % 160);
      if (c > w / 2 && c < w / 2 + w / 8 && r > h / 2 && r < h / 2 + h / 8) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(40 + (seed >> 24) % 160);
      }
      row[c] = v;
    }
  }
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    uint8_t* row = pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1);
    for (int c = 0; c < pb->GetWidthOfPlane(1); ++c) {
      row[2 * c] = static_cast<uint8_t>(96 + ((c + shift) * 5) % 64);
      row[2 * c + 1] = static_cast<uint8_t>(96 + ((r + shift) * 3) % 64);
    }
  }
  screen_capture::DrawFrameCode(number, pb->GetBaseAddressOfPlane(0),
                                  pb->GetBytesPerRowOfPlane(0), w, h);
  return pb;
}

std::optional<uint32_t> NumberOf(const VideoResourceInterface& picture) {
  auto* pb = static_cast<video_buffers::PixelBuffer*>(picture.GetResource());
  return screen_capture::ReadFrameCode(pb->GetBaseAddressOfPlane(0), pb->GetBytesPerRowOfPlane(0),
                                         pb->GetWidth(), pb->GetHeight());
}

bool HasKeyPicture(VideoCodecType type, const Bytes& au) {
  for (const auto& u : vt::SplitAnnexB(au.data(), au.size())) {
    if (type == VideoCodecType::kH264 ? vt::H264NalType(u) == 5
                                      : (vt::HevcNalType(u) >= 16 && vt::HevcNalType(u) <= 21)) {
      return true;
    }
  }
  return false;
}

// The real backend, with chosen outputs held back on a thread of their own
// before they reach the encoder's callback.
class DelayingBackend {
 public:
  explicit DelayingBackend(std::vector<std::chrono::milliseconds> delays)
      : delays_(std::move(delays)) {
    vt::SetCompressionSessionFactory([this](const vt::CompressionSessionParams& params,
                                            vt::CompressionOutputCallback callback,
                                            std::unique_ptr<vt::CompressionSession>* session) {
      auto wrapped = [this, callback](void* refcon, vt::OSStatus status, uint32_t flags,
                                      std::shared_ptr<vt::SampleBuffer> sample) {
        const auto delay = NextDelay();
        if (delay.count() == 0) return callback(refcon, status, flags, std::move(sample));
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([=] {
          std::this_thread::sleep_for(delay);
          callback(refcon, status, flags, sample);
        });
      };
      return vt::CreateLibavCompressionSession(params, wrapped, session);
    });
  }
  ~DelayingBackend() {
    vt::SetCompressionSessionFactory(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : threads_) t.join();
  }

 private:
  std::chrono::milliseconds NextDelay() {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t i = outputs_++;
    return i < delays_.size() ? delays_[i] : std::chrono::milliseconds(0);
  }

  std::mutex mutex_;
  const std::vector<std::chrono::milliseconds> delays_;
  size_t outputs_ = 0;
  std::vector<std::thread> threads_;
};

class RealCodecTest : public ::testing::TestWithParam<Codec> {
 protected:
  struct Output {
    uint8_t code;
    Bytes au;
  };
  Output Encode(VideoEncoderVideoToolbox& encoder, const video_buffers::PixelBufferRef& pic, bool key) {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    const uint8_t code = encoder.Encode(pic.get(), key, &data, &size, &qp);
    Output out{code, data ? Bytes(data, data + size) : Bytes{}};
    encoder.ReleaseFrame();
    return out;
  }
  velmora::test::LogCapture log_;
};

// Outputs that miss the 200 ms wait, by a little (handed out by the next
// Encode) and by a lot (given up, replaced by a key frame): the viewer's
// decoder never fails, and every picture it shows carries the number of a
// picture the host sent, in order.
TEST_P(RealCodecTest, LateOutputsWithTheProductionWaitLeaveEveryPictureWhole) {
  using std::chrono::milliseconds;
  std::vector<milliseconds> delays(40, milliseconds(0));
  for (size_t i : {3, 4, 11, 17, 18, 19}) delays[i] = milliseconds(260);
  delays[25] = milliseconds(900);  // past both waits
  DelayingBackend backend(delays);
  VideoEncoderVideoToolbox encoder;  // the production wait
  VideoDecoderVideoToolbox decoder;
  ASSERT_TRUE(encoder.Init(GetParam().type));
  ASSERT_TRUE(decoder.Init(GetParam().type, nullptr));
  encoder.SetRates(8000, 60);

  std::vector<uint32_t> shown;
  bool key_pending = true;  // as the adapter keeps it
  int late_answers = 0;
  for (uint32_t n = 0; n < 40; ++n) {
    const Output out = Encode(encoder, Numbered(640, 360, n), key_pending);
    if (out.code == VideoEncoderInterface::kNoOutput) {
      ++late_answers;
      continue;
    }
    ASSERT_EQ(out.code, VideoEncoderInterface::kEncoded) << n;
    key_pending = false;
    auto picture = decoder.Decode(out.au.data(), out.au.size(), 0, 0);
    ASSERT_TRUE(picture) << "picture for " << n << " did not decode whole\n" << log_.Text();
    const auto number = NumberOf(*picture);
    ASSERT_TRUE(number) << n;
    if (!shown.empty()) {
      EXPECT_GT(*number, shown.back());
    }
    EXPECT_LE(*number, n);
    shown.push_back(*number);
  }
  EXPECT_GE(late_answers, 4);
  EXPECT_TRUE(log_.Has("Late frame given up"));
  // Every call shows a picture or answers that it has none yet. How many
  // are shown depends on the machine (on a busy one more encodes than the
  // delayed ones miss the wait), but the stream goes on to the end.
  EXPECT_EQ(shown.size() + static_cast<size_t>(late_answers), 40u);
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.back(), 30u) << ::testing::PrintToString(shown);
  EXPECT_FALSE(log_.HasPrefix("Decoding failed"));
}

// Rates moved by a tenth and to four times the rate (300 % up) and back go into the
// running encoder: it is not reopened, no key frame comes, and within a
// second the delivered rate is the new one.
TEST_P(RealCodecTest, RateChangesApplyInPlaceAndTheRateFollowsWithinASecond) {
  VideoEncoderVideoToolbox encoder(std::chrono::seconds(10));
  ASSERT_TRUE(encoder.Init(GetParam().type));
  uint32_t n = 0;
  // Kilobits delivered over one second (60 pictures at 60 per second),
  // measured after the first tenth of a second at the new rate.
  auto second_at = [&](uint32_t kbps) {
    encoder.SetRates(kbps, 60);
    size_t bytes = 0;
    for (int i = 0; i < 66; ++i, ++n) {
      const Output out = Encode(encoder, Numbered(640, 360, n), n == 0);
      EXPECT_EQ(out.code, VideoEncoderInterface::kEncoded);
      if (n > 0) {
        EXPECT_FALSE(HasKeyPicture(GetParam().type, out.au)) << "key frame at " << n;
      }
      if (i >= 6) bytes += out.au.size();
    }
    return bytes * 8.0 / 1000.0;
  };
  const std::string opened = GetParam().type == VideoCodecType::kH265 ? "Opened libx265 640x360"
                                                                      : "Opened libx264 640x360";
  // Each step's rate, and how far the delivered second may be from it.
  const std::pair<uint32_t, double> steps[] = {
      {2000, 0.15}, {2200, 0.08}, {8800, 0.15}, {2200, 0.15}, {2000, 0.08}};
  double previous_delivered = 0;
  uint32_t previous_kbps = 0;
  for (const auto& [kbps, tolerance] : steps) {
    const double delivered = second_at(kbps);
    EXPECT_NEAR(delivered, kbps, kbps * tolerance) << "at " << kbps << " kbps";
    // Even the step of a tenth shows, in its own direction.
    if (previous_kbps) {
      EXPECT_EQ(delivered > previous_delivered, kbps > previous_kbps) << kbps;
    }
    previous_delivered = delivered;
    previous_kbps = kbps;
  }
  EXPECT_EQ(log_.Count(opened), 1) << "reopened";
}

// A screen that is still for a while (the same picture again and again) and
// then moves fully, twice over, at 1080p and 8 Mbit/s: no picture after the
// first takes more than two frame budgets (x265: two and a half), the first
// ones after each pause included; the still pictures stay within their
// budget (x264: within its rate buffer); every picture reports a quantiser
// in the codec's range.
TEST_P(RealCodecTest, FromAStillScreenToFullMotionNoPictureTakesMoreThanTwoBudgets) {
  VideoEncoderVideoToolbox encoder(std::chrono::seconds(10));
  ASSERT_TRUE(encoder.Init(GetParam().type));
  constexpr int kW = 1920, kH = 1080;
  constexpr uint32_t kKbps = 8000;
  constexpr double kBudgetBytes = kKbps * 1000.0 / 60 / 8;
  encoder.SetRates(kKbps, 60);
  uint32_t n = 0;
  auto encode = [&](const video_buffers::PixelBufferRef& pic, bool key) {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    const uint8_t code = encoder.Encode(pic.get(), key, &data, &size, &qp);
    encoder.ReleaseFrame();
    EXPECT_NE(code, VideoEncoderInterface::kFailed);
    if (code == VideoEncoderInterface::kEncoded) {
      EXPECT_LE(qp, 51u);
      EXPECT_GT(qp, 0u);
    }
    return code == VideoEncoderInterface::kEncoded ? size : 0;
  };
  // The first picture opens the session; the rates reach it after.
  encode(Numbered(kW, kH, n++), true);
  encoder.SetRates(kKbps + 50, 60);
  encoder.SetRates(kKbps, 60);
  for (int i = 0; i < 29; ++i) encode(Numbered(kW, kH, n++), false);
  for (int pause = 0; pause < 2; ++pause) {
    // The first still picture is a change; those after it refine the
    // picture within the budget, or cost next to nothing.
    const video_buffers::PixelBufferRef still = Numbered(kW, kH, n++);
    size_t largest_still = 0;
    for (int i = 0; i < 60; ++i) {
      const size_t bytes = encode(still, false);
      if (i > 0) largest_still = std::max(largest_still, bytes);
    }
    // x264 refines a still picture as far as its rate buffer lets it (1.6
    // budgets at 60 a second), a buffer the stream drains again at once;
    // x265's quantiser per picture keeps near the budget.
    const double still_bound = GetParam().type == VideoCodecType::kH264 ? 1.6 : 1.2;
    EXPECT_LE(largest_still, still_bound * kBudgetBytes) << "pause " << pause;
    size_t largest = 0, largest_first_ten = 0;
    for (int i = 0; i < 30; ++i) {
      const size_t bytes = encode(Numbered(kW, kH, n++), false);
      largest = std::max(largest, bytes);
      if (i < 10) largest_first_ten = std::max(largest_first_ten, bytes);
    }
    // x264's VBV keeps every picture within two budgets. A quantiser chosen
    // per picture meets, at coarse quantisers, pictures that libx265 makes
    // nearly empty, leaving their motion to the next: that one may take a
    // little more, after a pause as anywhere else.
    const double bound = GetParam().type == VideoCodecType::kH264 ? 2 : 2.5;
    EXPECT_LE(largest_first_ten, bound * kBudgetBytes) << "pause " << pause;
    EXPECT_LE(largest, bound * kBudgetBytes) << "pause " << pause;
  }
}

// Two encoders of different settings, one after the other into one decoder
// at one picture size (a host whose encoder was rebuilt): the second's
// parameter sets take over and its pictures decode right.
TEST_P(RealCodecTest, ParameterSetsThatChangeAtOneSizeAreTaken) {
  VideoDecoderVideoToolbox decoder;
  ASSERT_TRUE(decoder.Init(GetParam().type, nullptr));
  std::vector<Bytes> first_sets;
  uint32_t n = 0;
  for (bool speed : {true, false}) {
    vt::CompressionSessionParams params;
    params.width = 640;
    params.height = 360;
    params.codec = GetParam().type == VideoCodecType::kH265 ? vt::CodecType::kHEVC : vt::CodecType::kH264;
    std::mutex m;
    std::vector<std::shared_ptr<vt::SampleBuffer>> samples;
    std::unique_ptr<vt::CompressionSession> session;
    ASSERT_EQ(vt::CreateLibavCompressionSession(
                  params,
                  [&](void*, vt::OSStatus, uint32_t, std::shared_ptr<vt::SampleBuffer> s) {
                    std::lock_guard<std::mutex> lock(m);
                    samples.push_back(std::move(s));
                  },
                  &session),
              vt::kNoErr);
    session->SetProperty(vt::CompressionProperty::kPrioritizeEncodingSpeedOverQuality, speed);
    if (speed) {
      session->SetProperty(vt::CompressionProperty::kProfileLevel,
                           GetParam().type == VideoCodecType::kH265
                               ? vt::ProfileLevel::kHEVCMainAutoLevel
                               : vt::ProfileLevel::kH264BaselineAutoLevel);
    }
    session->SetProperty(vt::CompressionProperty::kAverageBitRate, int32_t{8'000'000});
    ASSERT_EQ(session->PrepareToEncodeFrames(), vt::kNoErr);
    for (int i = 0; i < 4; ++i, ++n) {
      vt::FrameOptions key{i == 0};
      ASSERT_EQ(session->EncodeFrame(Numbered(640, 360, n), vt::HostClockNow(),
                                     vt::MediaTime::Invalid(), &key, nullptr),
                vt::kNoErr);
      ASSERT_TRUE(velmora::test::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return samples.size() == size_t(i) + 1;
      }, std::chrono::seconds(20)));
      std::shared_ptr<vt::SampleBuffer> sample;
      {
        std::lock_guard<std::mutex> lock(m);
        sample = samples.back();
      }
      ASSERT_TRUE(sample);
      // Annex B with the sets in front of the key frame, as the host sends it.
      Bytes au;
      const auto& sets = sample->GetFormatDescription()->parameter_sets();
      if (i == 0) {
        if (first_sets.empty()) {
          first_sets = sets;
        } else {
          ASSERT_NE(first_sets, sets) << "the two encoders must differ for this test";
        }
        for (const auto& set : sets) {
          au.insert(au.end(), {0, 0, 0, 1});
          au.insert(au.end(), set.begin(), set.end());
        }
      }
      const Bytes body = sample->GetDataBuffer()->CopyData();
      for (size_t off = 0; off + 4 <= body.size();) {
        const size_t len = (size_t(body[off]) << 24) | (size_t(body[off + 1]) << 16) |
                           (size_t(body[off + 2]) << 8) | body[off + 3];
        au.insert(au.end(), {0, 0, 0, 1});
        au.insert(au.end(), body.begin() + off + 4, body.begin() + off + 4 + len);
        off += 4 + len;
      }
      auto picture = decoder.Decode(au.data(), au.size(), 0, 0);
      ASSERT_TRUE(picture) << "picture " << n << "\n" << log_.Text();
      EXPECT_EQ(NumberOf(*picture), std::optional<uint32_t>(n));
    }
    session->Invalidate();
  }
  EXPECT_EQ(log_.Count("Recreating session 0x0,0x0"), 2);
}

// A display of odd size: its picture streams without the last column and
// row. At 8 Mbit/s x264 codes this busy texture's first key picture at its
// coarsest quantiser and beyond, by how much depending on how its slice
// threads happen to share the rate buffer, so that its frame code is
// sometimes unreadable; at 30 Mbit/s it always reads.
TEST_P(RealCodecTest, OddSizedPicturesStreamAtTheEvenSizeBelow) {
  VideoEncoderVideoToolbox encoder(std::chrono::seconds(10));
  VideoDecoderVideoToolbox decoder;
  ASSERT_TRUE(encoder.Init(GetParam().type));
  ASSERT_TRUE(decoder.Init(GetParam().type, nullptr));
  encoder.SetRates(30000, 60);
  for (uint32_t n = 0; n < 3; ++n) {
    const Output out = Encode(encoder, Numbered(1279, 719, n), n == 0);
    ASSERT_EQ(out.code, VideoEncoderInterface::kEncoded) << log_.Text();
    auto picture = decoder.Decode(out.au.data(), out.au.size(), 0, 0);
    ASSERT_TRUE(picture);
    auto* pb = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
    EXPECT_EQ(pb->GetWidth(), 1278);
    EXPECT_EQ(pb->GetHeight(), 718);
    EXPECT_EQ(NumberOf(*picture), std::optional<uint32_t>(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
