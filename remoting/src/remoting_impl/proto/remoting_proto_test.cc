// Wire encodings both peers and the settings files rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"

namespace {

// Builds a string byte by byte, so that 0x00 is kept as data where a C string would end at it.
std::string Bytes(std::initializer_list<unsigned> v) {
  std::string s;
  for (unsigned b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Prints bytes as upper-case pairs with single spaces between them; an empty string gives an empty
// result.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would make c >> 4 a negative index. For 0x3A the two digits
  // are d[3] and d[10], giving "3A".
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Compares exact bytes, since a round trip alone would not notice a renumbered or retyped field. A
// tag byte is the field number times eight plus the wire type.
TEST(RemotingProtoTest, GoldenEncodings) {
  remoting_proto::SignalingMessage handshake;
  handshake.mutable_handshake()->set_protocol_version(2);
  handshake.mutable_handshake()->set_is_response(false);
  // 0A is field 1, length-delimited, with two bytes inside; 08 02 is the version. The false
  // is_response equals its default and takes no bytes.
  EXPECT_EQ(Hex(handshake.SerializeAsString()), "0A 02 08 02");

  remoting_proto::ControlMessage disconnect;
  // Calling the mutable accessor is enough to make the empty submessage present. It is sent as
  // field 7 with length 0, and the parse below must still report it, as its presence is all it
  // carries.
  disconnect.mutable_disconnect_request_message();
  EXPECT_EQ(Hex(disconnect.SerializeAsString()), "3A 00");
  remoting_proto::ControlMessage parsed;
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x3A, 0x00})));
  EXPECT_TRUE(parsed.has_disconnect_request_message());

  remoting_proto::ControlMessage bitrate;
  bitrate.mutable_bitrate_request_message()->set_bitrate_bps(20000000);
  // 20000000 as a varint, seven bits at a time from the low end: 0, 0x5A, 0x44, 9. All but the
  // last get the high bit, hence 80 DA C4 09.
  EXPECT_EQ(Hex(bitrate.SerializeAsString()), "52 05 08 80 DA C4 09");

  remoting_proto::StoredSettings settings;
  settings.set_letter_box_enabled(true);
  settings.set_mouse_mode_absolute(true);
  settings.set_h265_444_enabled(false);
  settings.set_sensitivity(1.0f);
  // The false h265_444_enabled is left out. 25 is field 4 as a fixed 32-bit value, and 1.0f is
  // 0x3F800000 in little-endian order.
  EXPECT_EQ(Hex(settings.SerializeAsString()), "10 01 18 01 25 00 00 80 3F");
  // Clearing removes the field from the bytes, so a reader can tell a sensitivity that was not
  // stored from a stored number.
  settings.clear_sensitivity();
  EXPECT_EQ(Hex(settings.SerializeAsString()), "10 01 18 01");
  remoting_proto::StoredSettings read_back;
  ASSERT_TRUE(read_back.ParseFromString(settings.SerializeAsString()));
  EXPECT_FALSE(read_back.has_sensitivity());
}

TEST(RemotingProtoTest, PresenceAndOpenEnums) {
  remoting_proto::MouseMessage mouse;
  // A delta of zero is still written, because this field tracks presence; the receiver can tell it
  // from delta_y, which was not set.
  mouse.set_delta_x(0);
  EXPECT_EQ(Hex(mouse.SerializeAsString()), "20 00");
  remoting_proto::MouseMessage mouse_back;
  ASSERT_TRUE(mouse_back.ParseFromString(mouse.SerializeAsString()));
  EXPECT_TRUE(mouse_back.has_delta_x());
  EXPECT_FALSE(mouse_back.has_delta_y());

  remoting_proto::KeyboardMessage key;
  key.set_event_type(remoting_proto::kKeyDown);
  // kKeyDown is the enum's zero value and the field has no presence, so a key-down event type adds
  // no bytes.
  EXPECT_EQ(key.SerializeAsString().size(), 0u);

  remoting_proto::CandidateMessage candidate;
  candidate.set_sdp_mline_index(-1);
  // A negative int32 is sign-extended to 64 bits before encoding, and 64 bits in groups of seven
  // need ten bytes.
  EXPECT_EQ(candidate.SerializeAsString().size(), 11u);  // tag + ten bytes
  remoting_proto::CandidateMessage candidate_back;
  ASSERT_TRUE(candidate_back.ParseFromString(candidate.SerializeAsString()));
  EXPECT_EQ(candidate_back.sdp_mline_index(), -1);

  remoting_proto::KeyboardMessage odd;
  // Field 2 with the value 7, for which the enum has no name. Open enums keep such a number, so it
  // reads back as 7 and is written out unchanged.
  ASSERT_TRUE(odd.ParseFromString(Bytes({0x10, 0x07})));
  EXPECT_EQ(static_cast<int>(odd.event_type()), 7);
  EXPECT_EQ(Hex(odd.SerializeAsString()), "10 07");
}

TEST(RemotingProtoTest, HostileInput) {
  remoting_proto::ControlMessage empty;
  // Zero bytes are a valid message with no field set, so the parse succeeds and presence has to be
  // checked separately.
  ASSERT_TRUE(empty.ParseFromString(std::string()));
  EXPECT_FALSE(empty.has_mouse_message());

  // Field 99 (varint) is unknown: skipped, kept and written back.
  remoting_proto::ControlMessage with_unknown;
  // The tag for field 99 is 99 * 8 + 0 = 792, which as a varint is 98 06; the value 01 follows.
  // The known field before it must still be read.
  const std::string unknown = Bytes({0x3A, 0x00, 0x98, 0x06, 0x01});
  ASSERT_TRUE(with_unknown.ParseFromString(unknown));
  EXPECT_TRUE(with_unknown.has_disconnect_request_message());
  EXPECT_EQ(with_unknown.SerializeAsString(), unknown);

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each input breaks one rule of the format: FF is not valid UTF-8; a length of 5 is followed by
  // one byte; tag 00 gives field number 0; 0F carries wire type 7, which does not exist; and the
  // last varint goes on past the ten-byte limit.
  const std::vector<Case> bad = {
      {"invalid utf-8 in sdp", Bytes({0x1A, 0x01, 0xFF})},
      {"truncated length", Bytes({0x1A, 0x05, 'a'})},
      {"field number zero", Bytes({0x00, 0x01})},
      {"invalid wire type", Bytes({0x0F, 0x01})},
      {"overlong varint", Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const auto& c : bad) {
    // A new message for each case, so nothing parsed earlier affects the result.
    remoting_proto::CandidateMessage m;
    EXPECT_FALSE(m.ParseFromString(c.bytes)) << c.name;
  }
}

// Every message type survives a serialize/parse round trip unchanged.
TEST(RemotingProtoTest, RoundTrips) {
  // Held through the common base class, so that one loop below can handle different message types.
  std::vector<std::unique_ptr<google::protobuf::Message>> messages;
  {
    auto m = std::make_unique<remoting_proto::SignalingMessage>();
    m->mutable_offer()->set_description("v=0\r\n");
    m->mutable_offer()->set_protocol_version(2);
    m->mutable_answer()->set_description("answer");
    auto* c = m->add_candidates();
    c->set_sdp_mid("0");
    c->set_sdp_mline_index(1);
    c->set_sdp("candidate:1 1 udp 1 127.0.0.1 5000 typ host");
    m->mutable_connection_refused()->set_reason("Denied");
    messages.push_back(std::move(m));
  }
  {
    auto m = std::make_unique<remoting_proto::ControlMessage>();
    auto* mouse = m->mutable_mouse_message();
    mouse->set_event_type(remoting_proto::kMouseWheel);
    mouse->set_absolute_x(0.25f);
    // Negative zero equals 0.0f under ==, but its sign bit shows in a comparison of bytes.
    mouse->set_absolute_y(-0.0f);
    mouse->set_wheel_delta(-120);
    mouse->set_wheel_h_delta(240);
    auto* key = m->mutable_keyboard_message();
    key->set_event_type(remoting_proto::kKeyUp);
    key->set_scan_code(0xE04B);
    key->set_virtual_code(0);
    key->set_ascii(65);
    auto* pad = m->mutable_gamepad_message();
    pad->set_gamepad_id(3);
    pad->set_buttons(0x1001);
    pad->set_left_trigger(0.5f);
    pad->set_thumb_ly(-1.0f);
    m->mutable_decoder_feedback_message()->set_max_decode_duration_ms(17);
    m->mutable_cursor_visibility_message()->set_cursor_visible(true);
    m->mutable_gamepad_connection_message()->set_connected(true);
    m->mutable_disconnect_request_message();
    m->mutable_clipboard_message()->set_type(remoting_proto::kPNG);
    // The explicit length of 6 keeps the NUL and the byte after it. 0x89 is not valid UTF-8 here,
    // so the parse also needs data to be a bytes field.
    m->mutable_clipboard_message()->set_data(std::string("\x89PNG\0\xff", 6));
    auto* pen = m->mutable_pen_message();
    pen->set_x(0.5f);
    // Bit 40 would be lost if the field were narrowed to 32 bits.
    pen->set_key_states(1ull << 40);
    pen->set_tilt_x(-30);
    m->mutable_bitrate_request_message()->set_bitrate_bps(5000000);
    auto* chunk = m->mutable_clipboard_chunk_message();
    chunk->set_id("abc");
    chunk->set_data(std::string(1000, '\0'));
    chunk->set_index(2);
    chunk->set_total(3);
    messages.push_back(std::move(m));
  }
  {
    auto m = std::make_unique<remoting_proto::TouchScreenLayout>();
    auto* c = m->add_controls();
    c->set_pos_x(0.1f);
    c->set_size_y(0.2f);
    c->set_label("A");
    c->set_scan_code(0x1E);
    c->set_gamepad_button(0);
    c->set_mouse_button(1);
    c->set_joystick_type(2);
    c->set_button_mode(remoting_proto::kToggle);
    // A control with no fields set still takes a tag and a zero length, so the list keeps both
    // entries.
    m->add_controls();
    messages.push_back(std::move(m));
  }
  {
    auto m = std::make_unique<remoting_proto::StoredSettings>();
    m->set_h265_444_enabled(true);
    m->set_sensitivity(0.0f);
    messages.push_back(std::move(m));
  }
  for (const auto& m : messages) {
    const std::string wire = m->SerializeAsString();
    // New() makes an empty message of the same concrete type, which the caller owns.
    std::unique_ptr<google::protobuf::Message> back(m->New());
    ASSERT_TRUE(back->ParseFromString(wire)) << m->GetTypeName();
    // Compares encodings, which works for any type without naming its fields. A value left out by
    // the first serialization would go unnoticed here, since both sides would lack it.
    EXPECT_EQ(back->SerializeAsString(), wire) << m->GetTypeName();
  }
  // Checks presence directly for that reason: a stored sensitivity of zero must come back as set,
  // not as missing.
  remoting_proto::StoredSettings zero;
  zero.set_sensitivity(0.0f);
  remoting_proto::StoredSettings zero_back;
  ASSERT_TRUE(zero_back.ParseFromString(zero.SerializeAsString()));
  EXPECT_TRUE(zero_back.has_sensitivity());
}

}  // namespace
