/*
 * Turns discovery messages into bytes and back. Writing puts the type byte first and lets the
 * message append its fields; reading takes the fields in the same order from a cursor that only
 * moves forward. No field is tagged, so the two halves of each message must change together. Text
 * checks are separate: ids stay raw until HostIdFromBytes is called.
 */
#include "sdks/discovery/osx/discovery_messages.h"

#include <algorithm>

namespace discovery {

void ByteWriter::U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }

void ByteWriter::U32(uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ByteWriter::String(std::string_view value) {
  U32(static_cast<uint32_t>(value.size()));
  bytes_.append(value);
}

// A missing byte cannot be told from a real zero.
uint8_t ByteReader::U8() {
  if (remaining() < 1) return 0;
  return static_cast<uint8_t>(bytes_[pos_++]);
}

uint32_t ByteReader::U32() {
  if (remaining() < 4) {
    // Dropping the partial bytes keeps later fields from being read out of them.
    pos_ = bytes_.size();
    return 0;
  }
  uint32_t value = 0;
  // The inner cast stops a signed char such as 0xFF from extending its sign into the higher bytes.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
  pos_ += 4;
  return value;
}

std::string ByteReader::String() {
  const size_t length = std::min<size_t>(U32(), remaining());
  std::string value(bytes_.substr(pos_, length));
  pos_ += length;
  return value;
}

std::string DiscoveryMessage::Write() const {
  ByteWriter writer;
  writer.U8(Type());
  WriteFields(writer);
  return writer.bytes();
}

void StartRequest::WriteFields(ByteWriter& writer) const {
  writer.String(host_token);
  writer.U8(auto_start ? 1 : 0);
}

void StartRequest::ReadFields(ByteReader& reader) {
  host_token = reader.String();
  auto_start = reader.U8() != 0;
}

void StartResponse::WriteFields(ByteWriter& writer) const { writer.U8(code); }
void StartResponse::ReadFields(ByteReader& reader) { code = reader.U8(); }

void StopResponse::WriteFields(ByteWriter& writer) const { writer.U8(code); }
void StopResponse::ReadFields(ByteReader& reader) { code = reader.U8(); }

void StatusResponse::WriteFields(ByteWriter& writer) const {
  writer.U8(code);
  writer.U8(state);
  writer.String(host_id);
}

void StatusResponse::ReadFields(ByteReader& reader) {
  code = reader.U8();
  state = reader.U8();
  host_id = reader.String();
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    size_t extra;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      // Stray continuation bytes (0x80 to 0xBF) and 0xF8 upwards cannot start a sequence.
      return false;
    }
    if (i + extra >= bytes.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point for each count of extra bytes: C0 AF decodes to 0x2F, below 0x80, so it
    // is overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string HostIdFromBytes(std::string_view bytes) {
  const auto nul = bytes.find('\0');
  // Cutting first means that bytes after the NUL cannot invalidate the id.
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace discovery
