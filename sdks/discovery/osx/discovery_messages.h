// Messages exchanged with the background service. Each message is one type
// byte followed by its fields, little-endian, with no other framing; a string
// is a 32-bit byte count followed by the bytes. Both directions can be written
// and read so that the client and the service share one definition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace discovery {

// Appends little-endian fields to a byte string.
class ByteWriter {
 public:
  void U8(uint8_t value);
  void U32(uint32_t value);
  // A 32-bit byte count followed by the bytes.
  void String(std::string_view value);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads little-endian fields. A field that runs past the end reads as zero
// (and consumes what is left); a string's declared length is bounded by the
// bytes that remain, so an overlong declaration yields the bytes present.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  uint8_t U8();
  uint32_t U32();
  std::string String();
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

class DiscoveryMessage {
 public:
  virtual ~DiscoveryMessage() = default;
  virtual uint8_t Type() const = 0;
  // Writes the fields that follow the type byte.
  virtual void WriteFields(ByteWriter& writer) const = 0;
  // Reads the fields that follow the type byte.
  virtual void ReadFields(ByteReader& reader) = 0;

  // The message's bytes: the type byte, then the fields.
  std::string Write() const;

  // A new T read from received bytes, or null when the bytes are empty or
  // their first byte is not T's type.
  template <typename T>
  static std::unique_ptr<T> Read(std::string_view bytes) {
    if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != T::kType) return nullptr;
    auto message = std::make_unique<T>();
    ByteReader reader(bytes.substr(1));
    message->ReadFields(reader);
    return message;
  }
};

// Type 0, client to service: start hosting with the host token.
class StartRequest : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 0;
  StartRequest() = default;
  StartRequest(std::string host_token, bool auto_start)
      : host_token(std::move(host_token)), auto_start(auto_start) {}
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter& writer) const override;
  void ReadFields(ByteReader& reader) override;

  std::string host_token;  // UTF-8 bytes as sent
  bool auto_start = false;
};

// Type 1, service to client.
class StartResponse : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 1;
  StartResponse() = default;
  explicit StartResponse(uint8_t code) : code(code) {}
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter& writer) const override;
  void ReadFields(ByteReader& reader) override;

  uint8_t code = 0;  // a ResponseCode as received, not yet range-checked
};

// Type 2, client to service: stop hosting. No fields.
class StopRequest : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 2;
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter&) const override {}
  void ReadFields(ByteReader&) override {}
};

// Type 3, service to client.
class StopResponse : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 3;
  StopResponse() = default;
  explicit StopResponse(uint8_t code) : code(code) {}
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter& writer) const override;
  void ReadFields(ByteReader& reader) override;

  uint8_t code = 0;
};

// Type 4, client to service: ask for the hosting state. No fields.
class StatusRequest : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 4;
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter&) const override {}
  void ReadFields(ByteReader&) override {}
};

// Type 5, service to client: result code, hosting state and the id of the
// workspace computer this computer hosts as.
class StatusResponse : public DiscoveryMessage {
 public:
  static constexpr uint8_t kType = 5;
  StatusResponse() = default;
  StatusResponse(uint8_t code, uint8_t state, std::string host_id)
      : code(code), state(state), host_id(std::move(host_id)) {}
  uint8_t Type() const override { return kType; }
  void WriteFields(ByteWriter& writer) const override;
  void ReadFields(ByteReader& reader) override;

  uint8_t code = 0;   // a ResponseCode as received
  uint8_t state = 0;  // a StatusState as received
  std::string host_id;  // raw bytes; see HostIdFromBytes
};

// The host id as text: the bytes up to the first NUL, or the empty string
// when those bytes are not valid UTF-8.
std::string HostIdFromBytes(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace discovery
