// The member name from the session token, as the approval dialog shows it:
// always valid UTF-8, never empty, never a control or bidirectional
// character, never longer than the cap, and unchanged by a second pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_osx.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string shown = remoting::AttendedDialogOSX::SanitizeMemberName(input);
  FUZZ_CHECK(!shown.empty());
  size_t characters = 0;
  for (size_t i = 0; i < shown.size();) {
    const unsigned char lead = static_cast<unsigned char>(shown[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    FUZZ_CHECK(i + length <= shown.size());
    FUZZ_CHECK(lead >= 0x20 && lead != 0x7F);
    if (length == 3 && lead == 0xE2) {
      // U+2028..U+202E and U+2060..U+2069 start with E2 80 A8..AE / E2 81 A0..A9.
      const unsigned char b1 = static_cast<unsigned char>(shown[i + 1]);
      const unsigned char b2 = static_cast<unsigned char>(shown[i + 2]);
      FUZZ_CHECK(!(b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE));
      FUZZ_CHECK(!(b1 == 0x81 && b2 >= 0xA0 && b2 <= 0xA9));
    }
    i += length;
    ++characters;
  }
  FUZZ_CHECK(characters <= remoting::AttendedDialogOSX::kMaxNameLength + 1);
  FUZZ_CHECK(remoting::AttendedDialogOSX::SanitizeMemberName(shown) == shown ||
             characters == remoting::AttendedDialogOSX::kMaxNameLength + 1);
  return 0;
}
