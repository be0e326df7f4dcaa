/*
 * Exercises the signaling codec in both directions: payloads go through Compress, Base64Encode,
 * Base64Decode and Decompress and must come back byte for byte. Known texts pin the exact
 * encoding, while malformed Base64 and bad deflate streams must be refused with empty output. The
 * scratch vectors start out empty and are passed again from call to call, so the tests also cover
 * reuse of a buffer that still holds earlier output.
 */
#include "remoting/src/remoting_impl/signaling_channel/signaling_codec.h"

#include <random>

#include <gtest/gtest.h>

namespace remoting {
namespace {

// The fixed seed gives the same bytes on each run. Random bytes hardly shrink, so 50000 of them
// deflate to more than one 32 KiB scratch buffer; 60000 equal letters deflate to very little and
// instead need several rounds when inflated.
std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(SignalingCodecTest, RoundTripsPayloadsThroughDeflateAndBase64) {
  std::vector<unsigned char> deflate_buf, inflate_buf;
  // Data larger than one scratch buffer (and within the inflated cap)
  // forces several deflate and inflate rounds.
  for (const std::string& payload :
       {std::string(), std::string("hello"), std::string("\0\x01\xff", 3),
        std::string(60000, 'x'), RandomBytes(50000)}) {
    // The size identifies the failing case without printing up to 60000 raw bytes.
    SCOPED_TRACE(payload.size());
    std::string text = Base64Encode(Compress(payload, deflate_buf));
    std::string decoded;
    ASSERT_EQ(Base64Decode(text, &decoded), nullptr);
    EXPECT_EQ(Decompress(decoded, inflate_buf), payload);
  }
}

TEST(SignalingCodecTest, EmptyPayloadEncodesAsTwoByteRawDeflate) {
  std::vector<unsigned char> buf;
  // An empty input still yields a final block: three header bits and a seven-bit end code, padded
  // to the bytes 03 00, which are "AwA=" in Base64.
  EXPECT_EQ(Base64Encode(Compress("", buf)), "AwA=");
}

TEST(SignalingCodecTest, Base64EncodesWithStandardAlphabetAndPadding) {
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // The bits of FB FF split into 62, 63 and 60, so this short input reaches both "+" and "/", the
  // two characters that differ from the URL-safe alphabet.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
}

// The zero-byte case passes its length of 4 explicitly; built from a plain literal, the text would
// end after "ab" and fail for its size instead of its character.
TEST(SignalingCodecTest, StrictBase64ReaderRejectsMalformedText) {
  struct Case {
    std::string text;
    const char* reason;  // nullptr: valid
    std::string decoded;
  } cases[] = {
      {"", nullptr, ""},
      {"Zg==", nullptr, "f"},
      {"Zm8=", nullptr, "fo"},
      {"+/8=", nullptr, "\xfb\xff"},
      {"////", nullptr, "\xff\xff\xff"},
      {"abc", "Invalid base64 encoded data - Size not divisible by 4", ""},
      {"abcde", "Invalid base64 encoded data - Size not divisible by 4", ""},
      {"A===", "Invalid base64 encoded data - Found more than 2 padding signs", ""},
      {"====", "Invalid base64 encoded data - Found more than 2 padding signs", ""},
      {"ab-d", "Invalid base64 encoded data - Invalid character", ""},
      {"ab_d", "Invalid base64 encoded data - Invalid character", ""},
      {"A=BC", "Invalid base64 encoded data - Invalid character", ""},
      {"ab d", "Invalid base64 encoded data - Invalid character", ""},
      {std::string("ab\0d", 4), "Invalid base64 encoded data - Invalid character", ""},
      {"ab\xc3\xa9", "Invalid base64 encoded data - Invalid character", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Old content makes a reader that returns early without clearing the output fail the
    // comparison below.
    std::string out = "stale";
    const char* reason = Base64Decode(c.text, &out);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, nullptr);
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_STREQ(reason, c.reason);
    }
    EXPECT_EQ(out, c.decoded);
  }
}

TEST(SignalingCodecTest, InflateRejectsBadStreamsAndBombs) {
  std::vector<unsigned char> deflate_buf, inflate_buf;
  std::string good = Compress("signaling", deflate_buf);
  // The cap is inclusive: 65536 bytes must inflate, and one byte more must not.
  std::string exactly_cap = Compress(std::string(kMaxInflatedSize, 'a'), deflate_buf);
  std::string bomb = Compress(std::string(kMaxInflatedSize + 1, 'a'), deflate_buf);
  // Shows that the compressed size gives no hint of the inflated one, so the limit has to be
  // applied to the output as it grows.
  ASSERT_LT(bomb.size(), 4096u);

  // An offer with every codec is about 10 KiB; one of 65 KiB is nobody's.
  std::string offer = Compress(std::string(20 * 1024, 'o'), deflate_buf);
  std::string far_too_big = Compress(std::string(65 * 1024, 'a'), deflate_buf);

  EXPECT_EQ(Decompress(good, inflate_buf), "signaling");
  EXPECT_EQ(Decompress(offer, inflate_buf).size(), 20u * 1024);
  EXPECT_EQ(Decompress(exactly_cap, inflate_buf).size(), kMaxInflatedSize);
  // FF starts a block of the reserved type 3, the empty string has no block at all, and the
  // shortened stream lacks its end; the last two are well formed but exceed the cap.
  for (const std::string& bad : {std::string("\xff\xff\xff"), std::string(), good.substr(0, good.size() - 1),
                                 bomb, far_too_big}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(Decompress(bad, inflate_buf), "");
  }
  // The scratch buffer is reused and stays usable after failures.
  EXPECT_EQ(Decompress(good, inflate_buf), "signaling");
}

}  // namespace
}  // namespace remoting
