/*
 * Turns a Frame into little-endian bytes and parses such bytes back. Encode walks the dictionary
 * in key order and gives up as soon as a limit is passed. Decode pulls each field through a
 * Reader, which moves forward only after a bounds check, and returns at the first failure with a
 * reason, so a caller gets a whole frame or nothing.
 */
#include "platform/local_ipc/ipc_wire.h"

namespace velmora::local_ipc::wire {
namespace {

// Low byte first: 258 (0x0102) is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Keeps pos_ <= b_.size(), so the remaining length b_.size() - pos_ cannot wrap. It views the
// input without owning it.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool U8(uint8_t& v) {
    if (b_.size() - pos_ < 1) return false;
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    uint64_t w;
    if (!Uint(4, w)) return false;
    v = static_cast<uint32_t>(w);
    return true;
  }
  bool U64(uint64_t& v) { return Uint(8, v); }
  bool Bytes(uint32_t n, std::string& out) {
    if (b_.size() - pos_ < n) return false;
    out.assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == b_.size(); }

 private:
  bool Uint(int n, uint64_t& v) {
    if (b_.size() - pos_ < static_cast<size_t>(n)) return false;
    v = 0;
    // The uint8_t cast comes first so that a byte such as 0xFF is not sign-extended over the
    // higher bits.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b_[pos_ + i])) << (8 * i);
    pos_ += n;
    return true;
  }
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> Encode(const Frame& frame) {
  if (frame.dictionary.values().size() > kMaxEntries) return std::nullopt;
  std::string out;
  out.push_back(static_cast<char>(frame.kind));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((frame.id >> (8 * i)) & 0xFF));
  PutU32(out, static_cast<uint32_t>(frame.dictionary.values().size()));
  for (const auto& [key, value] : frame.dictionary.values()) {
    if (key.size() + value.size() > kMaxFrameSize) return std::nullopt;
    PutU32(out, static_cast<uint32_t>(key.size()));
    out += key;
    PutU32(out, static_cast<uint32_t>(value.size()));
    out += value;
    // The header is 13 bytes and an entry adds 8 plus its key and value, so one entry with an
    // empty key can carry at most 65,515 bytes.
    if (out.size() > kMaxFrameSize) return std::nullopt;
  }
  return out;
}

std::optional<Frame> Decode(std::string_view bytes, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Frame> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.size() > kMaxFrameSize) return fail("frame too large");
  Reader r(bytes);
  Frame frame;
  uint8_t kind;
  if (!r.U8(kind)) return fail("empty frame");
  if (kind < 1 || kind > 3) return fail("unknown frame kind");
  frame.kind = static_cast<Kind>(kind);
  uint32_t count;
  if (!r.U64(frame.id) || !r.U32(count)) return fail("truncated header");
  if (count > kMaxEntries) return fail("too many entries");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key_len, value_len;
    std::string key, value;
    if (!r.U32(key_len) || !r.Bytes(key_len, key)) return fail("truncated key");
    if (!r.U32(value_len) || !r.Bytes(value_len, value)) return fail("truncated value");
    // SetData would silently overwrite, so the check comes first; GetData is non-null even for an
    // empty value.
    if (frame.dictionary.GetData(key)) return fail("duplicate key");
    frame.dictionary.SetData(key, std::move(value));
  }
  if (!r.AtEnd()) return fail("trailing bytes");
  return frame;
}

}  // namespace velmora::local_ipc::wire
