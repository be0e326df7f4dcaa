#include "remoting/src/remoting_impl/gui/imgui_fonts.h"

#include <utility>

namespace remoting {
namespace {

// Material Symbols code points that Material Icons (Debian's
// fonts-material-design-icons-iconfont) does not have, and the glyph of
// that font drawn in their place.
constexpr std::pair<uint32_t, uint32_t> kIconRemap[] = {
    {0xF82F, 0xE323},  // relative mouse -> mouse
    {0xF508, 0xE5CD},  // small close -> close
    {0xF4C7, 0xE569},  // absolute mouse (pointer arrow) -> near_me
    {0xEED2, 0xE5DC},  // left trigger -> first_page
    {0xEED1, 0xE5DD},  // right trigger -> last_page
    {0xEEE0, 0xE5CB},  // left shoulder -> chevron_left
    {0xEEDF, 0xE5CC},  // right shoulder -> chevron_right
    {0xEED6, 0xE061},  // left stick button -> fiber_manual_record
    {0xEED4, 0xE061},  // right stick button -> fiber_manual_record
    {0xEED5, 0xE837},  // left stick -> radio_button_checked
    {0xEED3, 0xE837},  // right stick -> radio_button_checked
    {0xEECC, 0xE313},  // gamepad down -> keyboard_arrow_down
    {0xEECB, 0xE314},  // gamepad left -> keyboard_arrow_left
    {0xEECA, 0xE315},  // gamepad right -> keyboard_arrow_right
    {0xEEC9, 0xE316},  // gamepad up -> keyboard_arrow_up
    {0xF4C6, 0xEA28},  // gamepad joysticks -> sports_esports
    {0xF5EE, 0xE338},  // joystick -> videogame_asset
    {0xF135, 0xE338},  // gamepad button -> videogame_asset
    {0xF747, 0xE429},  // sensitivity -> tune
};

}  // namespace

const std::vector<uint32_t>& IconFontCodePoints() {
  static const std::vector<uint32_t> points = {
      0xF82F, 0xE85B, 0xE5CA, 0xF508, 0xE5D0, 0xE5D1, 0xEED2, 0xEED1, 0xEEE0, 0xEEDF, 0xEED6,
      0xEED4, 0xEED5, 0xEED3, 0xE30F, 0xEECC, 0xEECB, 0xEECA, 0xEEC9, 0xF4C6, 0xF5EE, 0xE312,
      0xE9BA, 0xE5D2, 0xE323, 0xE89F, 0xE256, 0xF135, 0xF747, 0xF4C7, 0xEA75, 0xF8F5};
  return points;
}

const std::vector<uint32_t>& ToastIconCodePoints() {
  static const std::vector<uint32_t> points = {0xF058, 0xF071, 0xF06A, 0xF05A, 0xF00D};
  return points;
}

uint32_t IconGlyph(uint32_t code_point) {
  for (const auto& [from, to] : kIconRemap) {
    if (from == code_point) return to;
  }
  return code_point;
}

std::string Utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string IconText(uint32_t code_point) { return Utf8(IconGlyph(code_point)); }

}  // namespace remoting
