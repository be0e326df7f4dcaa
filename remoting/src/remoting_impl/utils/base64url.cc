/*
 * Converts between bytes and unpadded Base64url by shifting input into a bit accumulator and
 * taking groups out from the top. The decode table is built at compile time from the same alphabet
 * the encoder uses, so the two directions cannot disagree.
 */
#include "remoting/src/remoting_impl/utils/base64url.h"

#include <array>
#include <cstdint>

namespace remoting {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Zero is the valid value of "A", so characters outside the alphabet need -1.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // One leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int nbits = 0;
  for (unsigned char c : text) {
    int v = kDecode[c];
    if (v < 0) return std::nullopt;
    // Used bits are not cleared; they drift off the top, and only the low nbits count. "Zg" gives
    // 25 and 32, so 1632: shifted by 4 it is 102, "f", with four zero bits left. "Zh" leaves 1 and
    // is refused.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out.push_back(static_cast<char>((bits >> nbits) & 0xFF));
    }
  }
  // Leftover bits (2 or 4) must be zero in a canonical encoding.
  if (nbits > 0 && (bits & ((1u << nbits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string EncodeBase64Url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int nbits = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    nbits += 8;
    while (nbits >= 6) {
      nbits -= 6;
      out.push_back(kAlphabet[(bits >> nbits) & 0x3F]);
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right: "f" leaves binary 10, which
  // becomes 32, "g".
  if (nbits > 0) out.push_back(kAlphabet[(bits << (6 - nbits)) & 0x3F]);
  return out;
}

}  // namespace remoting
