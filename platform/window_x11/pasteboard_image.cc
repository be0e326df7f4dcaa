/*
 * Decides whether bytes may become a PasteboardImage: FromPNGData hands them to a walk over the
 * PNG chunks and, when that passes, moves them unchanged into the image. The compressed pixel data
 * is not unpacked.
 */
#include <zlib.h>

#include <cstring>

#include "platform/window_x11/pasteboard.h"

namespace window_x11 {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t ReadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Walks the chunk structure: every chunk within the bytes with a matching
// checksum, IHDR (13 bytes) first, IEND last with nothing after it.
bool IsWellFormedPNG(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0) {
    return false;
  }
  size_t at = sizeof(kSignature);
  bool first = true;
  // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. With 12 bytes left
  // and the length checked against the rest, at cannot pass size, so size - at does not wrap. A
  // shorter tail ends the walk without IEND and fails.
  while (size - at >= 12) {
    const uint32_t length = ReadBigEndian32(data + at);
    if (length > size - at - 12) return false;
    const unsigned char* type = data + at + 4;
    const uint32_t stored = ReadBigEndian32(data + at + 8 + length);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, static_cast<uInt>(length + 4));
    if (crc != stored) return false;
    if (first && (std::memcmp(type, "IHDR", 4) != 0 || length != 13)) return false;
    first = false;
    at += 12 + length;
    if (std::memcmp(type, "IEND", 4) == 0) return at == size;
  }
  return false;
}

}  // namespace

std::optional<PasteboardImage> PasteboardImage::FromPNGData(std::string bytes) {
  if (!IsWellFormedPNG(bytes)) return std::nullopt;
  return PasteboardImage(std::move(bytes));
}

}  // namespace window_x11
