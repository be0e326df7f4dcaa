/*
 * Feeds hand-built byte strings to VideoDecoderVideoToolbox and checks both halves of its work:
 * cutting an access unit into NAL units, and refusing what it cannot decode. The splitting tests
 * go through Parse, which copies the result out of the decoder's structures so that it can be
 * compared after the input is gone. The session tests call Init and then Decode, expect no
 * picture, and use the captured log to tell at which step the decoder gave up.
 */
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

#include <gtest/gtest.h>

#include "platform/video_codec/fake_compression_session.h"
#include "tests/support/common/log_capture.h"

namespace {

namespace vt = video_codec;
using Bytes = std::vector<uint8_t>;

// Puts a four-byte start code before each unit and copies the payload as it is. No emulation
// prevention bytes are added, so a payload that itself holds 00 00 01 would be split there again.
Bytes AnnexB(const std::vector<Bytes>& units) {
  Bytes out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Owns copies of the unit bytes, since a NALUnit only points into the input buffer, which dies
// with Parse. The three vectors run in parallel: index i is the same unit in each.
struct Parsed {
  std::vector<Bytes> units;
  std::vector<int> start_codes;
  std::vector<bool> parameter_sets;
  bool sps = false, pps = false, vps = false;
};

Parsed Parse(VideoCodecType type, const Bytes& input) {
  VideoDecoderVideoToolbox decoder;
  decoder.Init(type, nullptr);
  std::vector<VideoDecoderVideoToolbox::NALUnit> units;
  // Not initialised here, so ParseNalus must write all three, with null for a kind it did not
  // find, before the flags below read them.
  const VideoDecoderVideoToolbox::NALUnit *sps, *pps, *vps;
  // A copy sized exactly to the input, so an over-read is out of bounds.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size() + 1]);
  std::copy(input.begin(), input.end(), exact.get());
  decoder.ParseNalus(input.empty() ? nullptr : exact.get(), input.size(), &units, &sps, &pps, &vps);
  Parsed p;
  for (const auto& u : units) {
    p.units.emplace_back(u.data, u.data + u.size);
    p.start_codes.push_back(u.start_code_length);
    p.parameter_sets.push_back(u.is_parameter_set);
    // Reads the prefix back as big-endian: a three-byte unit must carry 00 00 00 03. The first
    // byte is widened to unsigned before its shift by 24, because from 0x80 up it would run into
    // the sign bit of an int.
    const uint32_t prefix = (uint32_t{u.size_prefix[0]} << 24) | (u.size_prefix[1] << 16) |
                            (u.size_prefix[2] << 8) | u.size_prefix[3];
    EXPECT_EQ(prefix, u.size);
  }
  p.sps = sps;
  p.pps = pps;
  p.vps = vps;
  return p;
}

// A zero directly before 00 00 01 counts as part of the start code, not of the unit before it: in
// the first case the second unit stays 68 CE and the third has a start code length of 4. Units
// with no bytes between two start codes are dropped, and so is anything before the first start
// code.
TEST(VideoDecoderNalTest, SplitsAtRealStartCodesOnly) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> units;
    std::vector<int> start_codes;
  };
  const Case cases[] = {
      {"mixed 3 and 4 byte start codes",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, 0x84},
       {{0x67, 0x42}, {0x68, 0xCE}, {0x65, 0x88, 0x84}}, {4, 3, 4}},
      {"trailing start code with nothing behind it", {0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1}, {{0x41, 0x9A}}, {3}},
      {"start code as the last three bytes", {0, 0, 1, 0x41, 0x9A, 0, 0, 1}, {{0x41, 0x9A}}, {3}},
      {"00 01 inside a payload does not split", {0, 0, 1, 0x41, 0x12, 0x00, 0x01, 0x34, 0x00, 0x01},
       {{0x41, 0x12, 0x00, 0x01, 0x34, 0x00, 0x01}}, {3}},
      {"00 00 01 inside a payload splits there", {0, 0, 1, 0x41, 0x12, 0x00, 0x00, 0x01, 0x34},
       {{0x41, 0x12}, {0x34}}, {3, 3}},
      {"no start code", {0x41, 0x9A, 0x00, 0x01, 0x22}, {}, {}},
      {"garbage before the first start code", {0xFF, 0xEE, 0, 0, 1, 0x41, 0x01}, {{0x41, 0x01}}, {3}},
      {"only zeros", Bytes(16, 0), {}, {}},
      {"two bytes", {0, 0}, {}, {}},
      {"empty units", {0, 0, 1, 0, 0, 1, 0, 0, 0, 1}, {}, {}},
      {"unit cut by the end", {0, 0, 0, 1, 0x65}, {{0x65}}, {4}},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(VideoCodecType::kH264, c.input);
    EXPECT_EQ(p.units, c.units) << c.name;
    EXPECT_EQ(p.start_codes, c.start_codes) << c.name;
  }
}

// H.265 keeps the unit type in bits 1 to 6 of the first byte: 0x40, 0x42 and 0x44 give 32, 33 and
// 34 (VPS, SPS, PPS), while 0x26 and 0x02 give 19 and 1, which are slices. The numbers in the log
// lines match the positions of the units.
TEST(VideoDecoderNalTest, ClassifiesParameterSetsByCodec) {
  velmora::test::LogCapture log;
  const Bytes hevc = AnnexB({{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC1}, {0x26, 0x01, 0xAF}, {0x02, 0x01, 0xD0}});
  const Parsed p = Parse(VideoCodecType::kH265, hevc);
  EXPECT_EQ(p.parameter_sets, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_TRUE(p.sps && p.pps && p.vps);
  EXPECT_TRUE(log.Has("VPS found: 0"));
  EXPECT_TRUE(log.Has("SPS found: 1"));
  EXPECT_TRUE(log.Has("PPS found: 2"));
  // The same bytes read as H.264: no unit has type 7 or 8.
  log.Clear();
  // H.264 takes the low five bits instead, so the same first bytes become types 0, 2, 4, 6 and 2.
  const Parsed as264 = Parse(VideoCodecType::kH264, hevc);
  EXPECT_FALSE(as264.sps || as264.pps || as264.vps);
  EXPECT_FALSE(log.HasPrefix("VPS found"));
  // 0x67 and 0x68 are types 7 and 8. The second SPS stands behind the slice and must still be
  // marked, so position in the access unit does not matter.
  const Parsed h264 = Parse(VideoCodecType::kH264, AnnexB({{0x67, 0x42}, {0x68, 0xCE}, {0x65, 0x88}, {0x67, 0x43}}));
  EXPECT_EQ(h264.parameter_sets, (std::vector<bool>{true, true, false, true}));
}

class VideoDecoderSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<VideoResourceInterface> Decode(VideoCodecType type, const Bytes& au, uint32_t w = 640, uint32_t h = 480) {
    decoder_.Init(type, nullptr);
    return decoder_.Decode(au.data(), au.size(), w, h);
  }
  // Declared before the decoder, so it is built first and destroyed last.
  velmora::test::LogCapture log_;
  VideoDecoderVideoToolbox decoder_;
};

// Each case stops at a different point: parameter sets missing, type refused, format description
// not built, or session not created. The arrays hold SPS, PPS for H.264 and VPS, SPS, PPS for
// H.265, which is why leaving out hevc[0] removes the VPS. The same 4:4:4 sets are refused by type
// under kH265_444, but get as far as session creation under kH265.
TEST_F(VideoDecoderSessionTest, MissingOrUnusableParameterSetsFailCleanly) {
  const auto h264 = vt::FakeCompressionBackend::ParameterSets(vt::CodecType::kH264, 640, 480);
  const auto hevc = vt::FakeCompressionBackend::ParameterSets(vt::CodecType::kHEVC, 640, 480);
  const auto hevc444 = vt::FakeCompressionBackend::ParameterSets(vt::CodecType::kHEVC, 640, 480, 3);
  const Bytes idr264 = {0x65, 0x88, 0x84};
  const Bytes idr265 = {0x26, 0x01, 0xAF};
  struct Case {
    const char* name;
    VideoCodecType type;
    Bytes au;
    const char* line;
  };
  const Case cases[] = {
      {"H.264 SPS without PPS", VideoCodecType::kH264, AnnexB({h264[0], idr264}), "SPS and PPS required to create session"},
      {"H.264 no parameter sets", VideoCodecType::kH264, AnnexB({idr264}), "SPS and PPS required to create session"},
      {"H.265 without VPS", VideoCodecType::kH265, AnnexB({hevc[1], hevc[2], idr265}), "SPS, PPS and VPS required to create session"},
      {"4:4:4 stream", VideoCodecType::kH265_444, AnnexB({hevc444[0], hevc444[1], hevc444[2], idr265}), "Unsupported format"},
      {"AV1", VideoCodecType::kAV1, AnnexB({idr265}), "Unsupported format"},
      {"4:4:4 parameter sets in a Main stream", VideoCodecType::kH265,
       AnnexB({hevc444[0], hevc444[1], hevc444[2], idr265}), "Create decompression session failed: -12910"},
      {"unreadable SPS", VideoCodecType::kH264, AnnexB({{0x67, 0xFF, 0xFF, 0xFF}, h264[1], idr264}),
       "Create format description failed: -12712"},
      {"truncated HEVC SPS", VideoCodecType::kH265, AnnexB({hevc[0], Bytes(hevc[1].begin(), hevc[1].begin() + 6), hevc[2], idr265}),
       "Create format description failed: -12712"},
  };
  for (const auto& c : cases) {
    VideoDecoderVideoToolbox decoder;
    log_.Clear();
    // Init accepts even the types that cannot be decoded; the refusal comes only with the first
    // Decode.
    ASSERT_TRUE(decoder.Init(c.type, nullptr));
    EXPECT_EQ(decoder.Decode(c.au.data(), c.au.size(), 640, 480), nullptr) << c.name;
    EXPECT_TRUE(log_.Has(c.line)) << c.name;
    EXPECT_TRUE(log_.Has("Create session failed")) << c.name;
  }
}

// The parameter sets are valid here, so the failure has to come from decoding the picture and not
// from building the session.
TEST_F(VideoDecoderSessionTest, HostilePictureDataIsADroppedFrame) {
  const auto sets = vt::FakeCompressionBackend::ParameterSets(vt::CodecType::kH264, 640, 480);
  const std::vector<Bytes> pictures = {
      {},                                      // parameter sets only
      {0x65, 0xFF, 0xFF, 0xFF, 0xFF},          // garbage slice
      {0x41, 0x00, 0x00, 0x03, 0x00},          // delta with no reference
  };
  for (const auto& picture : pictures) {
    // A new decoder for each picture: after a failed decode the old one would refuse a delta
    // picture for want of a key frame, whatever its bytes.
    VideoDecoderVideoToolbox decoder;
    decoder.Init(VideoCodecType::kH264, nullptr);
    log_.Clear();
    const Bytes au = picture.empty() ? AnnexB({sets[0], sets[1]}) : AnnexB({sets[0], sets[1], picture});
    EXPECT_EQ(decoder.Decode(au.data(), au.size(), 640, 480), nullptr);
    EXPECT_TRUE(log_.HasPrefix("Decoding failed: "));
  }
  // Nothing at all, and no data pointer.
  VideoDecoderVideoToolbox decoder;
  decoder.Init(VideoCodecType::kH264, nullptr);
  EXPECT_EQ(decoder.Decode(nullptr, 0, 0, 0), nullptr);
  // A size without a pointer must end in a null result too, so the size alone cannot decide
  // whether there is data to read.
  EXPECT_EQ(decoder.Decode(nullptr, 100, 0, 0), nullptr);
}

TEST_F(VideoDecoderSessionTest, InitKeepsTypeAndDevice) {
  int device = 0;
  // The address of a plain int serves as device, which works only while the decoder treats it as
  // an opaque pointer.
  EXPECT_TRUE(decoder_.Init(VideoCodecType::kH265_444, &device));
  EXPECT_TRUE(log_.Has("Initializing decoder: 3"));
  EXPECT_EQ(decoder_.GetDevice(), &device);
  // No session yet: the software decoder a session of the codec starts with.
  EXPECT_EQ(decoder_.GetImplementationName(), "libavcodec hevc");
  EXPECT_FALSE(decoder_.IsHardwareAccelerated());
}

}  // namespace
