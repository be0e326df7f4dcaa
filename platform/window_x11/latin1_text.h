// Text offered as Latin-1 (the clipboard's plain "STRING" type) read as
// UTF-8, the one encoding the clipboard hands on.
#pragma once

#include <string>

namespace window_x11 {

inline std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace window_x11
