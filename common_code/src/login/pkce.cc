/*
 * Produces the random and hashed values of a browser sign-in and the base64url text that carries
 * them. The verifier and the UUID both draw on RandomBytes, which throws when the generator fails,
 * so neither is built from an unfilled buffer. The challenge is the verifier's SHA-256 digest
 * passed through Base64UrlEncode. No state is kept between calls.
 */
#include "common_code/src/login/pkce.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace velmora::login {
namespace {

void RandomBytes(unsigned char* out, int count) {
  if (RAND_bytes(out, count) != 1) throw std::runtime_error("the random generator failed");
}

// -1 marks a character outside the alphabet, '+', '/' and '=' included; the decoder turns it into
// a failure.
int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string CreateCodeVerifier() {
  constexpr unsigned kAlphabetSize = sizeof(kVerifierAlphabet) - 1;  // 66
  // The largest multiple of 66 not above 256: bytes from 264 on would favour
  // the first characters, so they are drawn again.
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string out;
  out.reserve(kVerifierLength);
  std::array<unsigned char, 64> pool{};
  // One pool holds 64 bytes and some are rejected, so filling 128 characters takes several rounds.
  while (out.size() < kVerifierLength) {
    RandomBytes(pool.data(), static_cast<int>(pool.size()));
    for (unsigned char b : pool) {
      // 256 % 66 is 58, so kLimit is 198, three full runs of the alphabet: byte 197 gives index
      // 65, byte 198 is dropped.
      if (b >= kLimit) continue;
      out.push_back(kVerifierAlphabet[b % kAlphabetSize]);
      if (out.size() == kVerifierLength) break;
    }
  }
  // The pool still holds bytes the verifier was made from; a plain memset here could be optimised
  // away.
  OPENSSL_cleanse(pool.data(), pool.size());
  return out;
}

std::string CodeChallengeS256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 digest bytes become 43 characters.
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

std::string NewUuidV4() {
  std::array<unsigned char, 16> b{};
  RandomBytes(b.data(), static_cast<int>(b.size()));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return std::string(text, 36);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Texts of different length return at once; CRYPTO_memcmp needs one length valid for both.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up without padding: 1 byte takes 2 characters, 2 take 3, 3 take 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Base64UrlValue(c);
    if (v < 0) return std::nullopt;
    // Used bits are not cleared: they shift out of the unsigned buffer harmlessly, and the 0xFF
    // mask below hides the rest.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace velmora::login
