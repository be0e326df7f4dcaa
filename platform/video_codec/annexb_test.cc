/*
 * Checks the Annex B splitter, the parameter-set and slice readers and the format description, on
 * hand-written bytes and on sets built by FakeCompressionBackend. Table rows go through one parser
 * each and are named on failure. Malformed input has to read as nothing, not as a wrong value. The
 * fake's sets serve whole as good input and cut short as bad, so a change to how it writes them
 * reaches these tests too.
 */
#include "platform/video_codec/annexb.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/video_codec/fake_compression_session.h"
#include "platform/video_codec/media_buffers.h"

namespace video_codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each unit out of its span, because a NalSpan only points into b, and vectors compare by
// content.
std::vector<Bytes> Split(const Bytes& b) {
  std::vector<Bytes> out;
  for (const auto& u : SplitAnnexB(b.data(), b.size())) out.emplace_back(u.data, u.data + u.size);
  return out;
}

TEST(AnnexBTest, SplitsOnlyAtRealStartCodes) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> units;
  };
  // Zeros next to a start code or at the very end belong to no unit: 41 22 00 00 gives 41 22.
  // Zeros within a payload stay, as in 65 00 01 02 00 01.
  const Case cases[] = {
      {"mixed 3 and 4 byte codes", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC},
       {{0x67, 0xAA}, {0x68, 0xBB}, {0x65, 0xCC}}},
      {"trailing start code adds nothing", {0, 0, 1, 0x65, 0x11, 0, 0, 0, 1}, {{0x65, 0x11}}},
      {"00 01 inside a payload is no start code", {0, 0, 1, 0x65, 0x00, 0x01, 0x02, 0x00, 0x01}, {{0x65, 0x00, 0x01, 0x02, 0x00, 0x01}}},
      {"bytes before the first code are ignored", {0xFF, 0x12, 0, 0, 1, 0x41}, {{0x41}}},
      {"no start code at all", {0x65, 0x88, 0x00, 0x01}, {}},
      {"only zeros", {0, 0, 0, 0, 0}, {}},
      {"start code cut at the end", {0, 0, 1, 0x41, 0x22, 0, 0}, {{0x41, 0x22}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.input), c.units) << c.name;
  EXPECT_TRUE(SplitAnnexB(nullptr, 10).empty());
}

TEST(AnnexBTest, ReadsSizeAndChromaFromParameterSets) {
  struct Case {
    CodecType codec;
    int32_t w, h;
    int chroma;
  };
  // H.264 codes whole 16-row macroblocks, so 1080 rows are coded as 1088 and cropped by 8, while
  // 720 is 45 rows of macroblocks and needs no crop. SpsInfo starts with chroma 1, so only the
  // 4:4:4 case shows that the field is really read.
  for (const Case& c : {Case{CodecType::kH264, 1920, 1080, 1}, Case{CodecType::kH264, 1280, 720, 1},
                        Case{CodecType::kHEVC, 1920, 1080, 1}, Case{CodecType::kHEVC, 640, 360, 3}}) {
    const auto sets = FakeCompressionBackend::ParameterSets(c.codec, c.w, c.h, c.chroma);
    // HEVC sets come as VPS, SPS, PPS, and H.264 ones start with the SPS.
    const Bytes& sps = sets[c.codec == CodecType::kHEVC ? 1 : 0];
    auto info = c.codec == CodecType::kHEVC ? ParseHevcSps(sps.data(), sps.size())
                                            : ParseH264Sps(sps.data(), sps.size());
    ASSERT_TRUE(info) << c.w << "x" << c.h;
    EXPECT_EQ(info->width, c.w);
    EXPECT_EQ(info->height, c.h);
    EXPECT_EQ(info->chroma_format_idc, c.chroma);
    EXPECT_EQ(info->bit_depth_luma, 8);
  }
}

TEST(AnnexBTest, HostileParameterSetsAreRejectedWithoutOverRead) {
  const Bytes h264 = FakeCompressionBackend::ParameterSets(CodecType::kH264, 1920, 1080)[0];
  const Bytes hevc = FakeCompressionBackend::ParameterSets(CodecType::kHEVC, 1920, 1080)[1];
  // Every truncation short of the final byte: each read is bounds-checked
  // (run under a sanitizer, an over-read would show here).
  for (size_t n = 0; n + 1 < h264.size(); ++n) {
    // A vector of exactly n bytes, so that a read past the cut leaves the allocation; a shorter
    // size over the full buffer would hide it from a sanitizer.
    Bytes cut(h264.begin(), h264.begin() + n);
    EXPECT_FALSE(ParseH264Sps(cut.data(), cut.size())) << n;
  }
  for (size_t n = 0; n + 1 < hevc.size(); ++n) {
    Bytes cut(hevc.begin(), hevc.begin() + n);
    EXPECT_FALSE(ParseHevcSps(cut.data(), cut.size())) << n;
  }
  struct Case {
    const char* name;
    Bytes sps;
    bool hevc;
  };
  // The unit type comes from the first byte: 0x67 & 0x1F is 7, an H.264 SPS, and 0x68 gives 8;
  // 0x42 >> 1 is 33, an HEVC SPS, and 0x40 gives 32. An exp-Golomb code with 32 leading zeros
  // stands for 4294967295 or more.
  const Case cases[] = {
      {"PPS passed as SPS", {0x68, 0xce, 0x38, 0x80}, false},
      {"exp-Golomb with 32 leading zeros", {0x67, 0x42, 0xc0, 0x1f, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"all ones", Bytes(16, 0xFF), false},
      {"high profile with chroma idc 7", {0x67, 100, 0, 31, 0x88 | 0x10, 0x00}, false},
      {"HEVC VPS passed as SPS", {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff}, true},
      {"HEVC with seven sub-layers and nothing else", {0x42, 0x01, 0x0E}, true},
      {"HEVC all ones", Bytes(40, 0xFF), true},
      // chroma_format_idc 4294967294: above 3, not a negative number.
      {"high profile with a 32-bit chroma idc",
       {0x67, 0x64, 0x00, 0x1f, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xce, 0x9e, 0x80},
       false},
      {"HEVC with a 32-bit chroma idc",
       {0x42, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x5d, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x08, 0x84, 0x5c},
       true},
  };
  for (const auto& c : cases) {
    auto info = c.hevc ? ParseHevcSps(c.sps.data(), c.sps.size()) : ParseH264Sps(c.sps.data(), c.sps.size());
    EXPECT_FALSE(info) << c.name;
  }
}

// The frame number of H.264 slices, which the viewer reads to notice a lost
// reference picture; hostile slices read as nothing, never past their end.
TEST(AnnexBTest, ReadsTheFrameNumberOfH264Slices) {
  SpsInfo sps;
  // With four bits, frame 9 (1001) straddles two bytes: its 1 ends the first byte after the header
  // and 001 opens the next. The cut case therefore has one bit of the four left.
  sps.log2_max_frame_num = 4;
  struct Case {
    const char* name;
    Bytes slice;
    std::optional<uint32_t> frame_num;
  };
  // first_mb 0 (1), slice_type 5 (00110), pps 0 (1), frame_num (4 bits).
  const Case cases[] = {
      {"IDR, frame 0", {0x65, 0b10011010, 0b00000000}, 0u},
      {"P slice, frame 9", {0x41, 0b10011011, 0b00100000}, 9u},
      {"P slice, frame 15", {0x41, 0b10011011, 0b11100000}, 15u},
      {"not a slice", {0x67, 0xFF, 0xFF}, std::nullopt},
      {"header only", {0x41}, std::nullopt},
      {"cut inside frame_num", {0x41, 0b10011011}, std::nullopt},
      {"exp-Golomb with 32 leading zeros", {0x41, 0, 0, 0, 0, 0}, std::nullopt},
      {"slice type 30", {0x41, 0b10000111, 0b11100000}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Optionals are compared, so frame 0 and no frame number stay distinct.
    EXPECT_EQ(ParseH264FrameNum(c.slice.data(), c.slice.size(), sps), c.frame_num) << c.name;
  }
  // The SPS gives the field's width.
  const Bytes real = FakeCompressionBackend::ParameterSets(CodecType::kH264, 1280, 720)[0];
  const auto info = ParseH264Sps(real.data(), real.size());
  ASSERT_TRUE(info);
  // H.264 codes this width less 4, as 0 to 12, hence 4 to 16 bits.
  EXPECT_GE(info->log2_max_frame_num, 4);
  EXPECT_LE(info->log2_max_frame_num, 16);
}

TEST(AnnexBTest, FormatDescriptionWantsEveryParameterSetInOrder) {
  const auto h = FakeCompressionBackend::ParameterSets(CodecType::kH264, 640, 480);
  const auto v = FakeCompressionBackend::ParameterSets(CodecType::kHEVC, 640, 480);
  std::shared_ptr<const FormatDescription> desc;
  // Builds parallel pointer and size arrays over its own copy of the sets; the pointers hold only
  // until it returns.
  auto make = [&](bool hevc, std::vector<Bytes> sets) {
    std::vector<const uint8_t*> p;
    std::vector<size_t> s;
    for (auto& b : sets) {
      p.push_back(b.data());
      s.push_back(b.size());
    }
    return hevc ? FormatDescription::CreateFromHEVCParameterSets(p, s, 4, &desc)
                : FormatDescription::CreateFromH264ParameterSets(p, s, 4, &desc);
  };
  EXPECT_EQ(make(false, {h[0], h[1]}), kNoErr);
  EXPECT_EQ(desc->width(), 640);
  size_t count = 0;
  EXPECT_EQ(desc->GetH264ParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr), kNoErr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(desc->GetHEVCParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr),
            kErrParameterSetNotAvailable);
  const uint8_t* set = nullptr;
  // Valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(desc->GetH264ParameterSetAtIndex(2, &set, nullptr, nullptr, nullptr),
            kErrParameterSetNotAvailable);
  // From here on each refused call breaks one rule: PPS before SPS, no PPS, no VPS, an empty PPS.
  EXPECT_EQ(make(false, {h[1], h[0]}), kErrInvalidParameterSet);
  EXPECT_EQ(make(false, {h[0]}), kErrInvalidParameterSet);
  EXPECT_EQ(make(true, {v[0], v[1], v[2]}), kNoErr);
  EXPECT_EQ(make(true, {v[1], v[2]}), kErrInvalidParameterSet);
  EXPECT_EQ(make(true, {v[0], v[1], Bytes{}}), kErrInvalidParameterSet);
}

}  // namespace
}  // namespace video_codec
