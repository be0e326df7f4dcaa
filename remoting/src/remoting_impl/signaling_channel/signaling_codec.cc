#include "remoting/src/remoting_impl/signaling_channel/signaling_codec.h"

#include <zlib.h>

#include <spdlog/spdlog.h>

namespace remoting {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) |
                 uint8_t(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const char* Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return nullptr;
  if (text.size() % 4 != 0) return "Invalid base64 encoded data - Size not divisible by 4";
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return "Invalid base64 encoded data - Found more than 2 padding signs";

  std::string result;
  result.reserve(text.size() / 4 * 3 - padding);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) return "Invalid base64 encoded data - Invalid character";
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  *out = std::move(result);
  return nullptr;
}

std::string Compress(std::string_view data, std::vector<unsigned char>& buffer) {
  buffer.resize(kCodecBufferSize);
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    spdlog::info("Compression init failed");
    return {};
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc;
  do {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = deflate(&zs, Z_FINISH);
    out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    spdlog::error("Compression failed: {}", rc);
    return {};
  }
  return out;
}

std::string Decompress(std::string_view data, std::vector<unsigned char>& buffer,
                       size_t max_size) {
  buffer.resize(kCodecBufferSize);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) {
    spdlog::info("Compression init failed");
    return {};
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc;
  do {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = buffer.size() - zs.avail_out;
    if (out.size() + produced > max_size) {
      inflateEnd(&zs);
      spdlog::error("Decompression failed: payload exceeds {} bytes", max_size);
      return {};
    }
    out.append(reinterpret_cast<char*>(buffer.data()), produced);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    spdlog::error("Decompression failed: {}", rc);
    return {};
  }
  return out;
}

}  // namespace remoting
