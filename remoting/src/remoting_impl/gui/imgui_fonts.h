// The overlay's font files and the icon code points it draws.
//
// The faces come from Debian's font packages: Inter for the text, title and
// heading faces, Font Awesome for the toast icons and Material Icons for the
// icon font. Icons are named by their Material Symbols code points; the ones
// Material Icons lacks are drawn with an equivalent glyph it has (one table,
// `kIconRemap` in the .cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remoting {

inline constexpr char kTextFontPath[] = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
inline constexpr char kTitleFontPath[] = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
inline constexpr char kToastIconFontPath[] =
    "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
inline constexpr char kIconFontPath[] =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
// Drawn instead when a face above is missing.
inline constexpr char kFallbackFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Icon font (45 dp) code points used by the overlay and its touch parts.
namespace icons {
inline constexpr uint32_t kRelativeMouse = 0xF82F;
inline constexpr uint32_t kStretch = 0xE85B;
inline constexpr uint32_t kCheck = 0xE5CA;
inline constexpr uint32_t kClose = 0xF508;
inline constexpr uint32_t kFullscreen = 0xE5D0;
inline constexpr uint32_t kFullscreenExit = 0xE5D1;
inline constexpr uint32_t kTouchControls = 0xE30F;
inline constexpr uint32_t kKeyboard = 0xE312;
inline constexpr uint32_t kDisconnect = 0xE9BA;
inline constexpr uint32_t kMenu = 0xE5D2;
inline constexpr uint32_t kAbsoluteMouse = 0xF4C7;
inline constexpr uint32_t kVideoSettings = 0xEA75;
inline constexpr uint32_t kKeepAspect = 0xF8F5;
}  // namespace icons

// The 32 icon-font code points, in the order the overlay bakes them.
const std::vector<uint32_t>& IconFontCodePoints();
// The five toast icons of the heading font (Font Awesome).
const std::vector<uint32_t>& ToastIconCodePoints();

// The glyph the installed icon font draws for `code_point`.
uint32_t IconGlyph(uint32_t code_point);
// UTF-8 of the icon's glyph, ready to draw in the icon font.
std::string IconText(uint32_t code_point);
// UTF-8 of one code point (no remapping).
std::string Utf8(uint32_t code_point);

}  // namespace remoting
