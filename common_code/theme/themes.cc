#include "common_code/theme/themes.h"

#include <algorithm>
#include <cmath>

namespace velmora::theme {

Argb LerpArgb(Argb a, Argb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  Argb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double x = (a >> shift) & 0xFF;
    const double y = (b >> shift) & 0xFF;
    const auto channel = static_cast<Argb>(std::lround(x + (y - x) * t)) & 0xFF;
    out |= channel << shift;
  }
  return out;
}

CustomColors CustomColors::lerp(const CustomColors& other, double t) const {
  return {LerpArgb(tileBackground, other.tileBackground, t),
          LerpArgb(iconBackground, other.iconBackground, t),
          LerpArgb(headerBackground, other.headerBackground, t), LerpArgb(outline, other.outline, t)};
}

ThemeData LightTheme::themeData() {
  ThemeData t{};
  t.brightness = Brightness::kLight;
  t.primary = 0xFF42403F;
  t.onPrimary = 0xFFC2C2BE;
  t.secondary = 0xFF242424;
  t.onSecondary = 0xFFF2EDEB;
  t.error = 0xFF583737;
  t.onError = 0xFF73726E;
  t.surface = 0xFFF7F2F0;
  t.onSurface = 0xFF242424;
  t.surfaceDim = 0xFFE9E6E5;
  t.surfaceContainer = 0xFFD3CECD;
  t.buttonBackground = 0xFFC4BDBC;
  t.buttonBackgroundFocused = 0xFF000000;
  t.buttonTextFocused = 0xFFFFFFFF;
  t.textFieldFill = 0x10000000;
  t.menuBackground = 0xFFE9E6E5;
  t.menuText = 0xFF242424;
  t.progress = 0xFF42403F;
  t.progressTrack = 0xFF9E9E9E;
  t.icon = 0xFF42403F;
  t.card = 0xFFFFFBFA;
  t.chipOutline = 0xFFBDBDBD;
  t.onlineText = 0xFF3C7000;  // the light green accent, dark enough for light backgrounds
  t.occupiedText = 0xFF0000FF;
  t.offlineText = 0xFF404040;
  t.dimmedText = 0xFF5C5C5C;
  t.disabledText = 0xFF767676;
  t.dangerText = 0xFF9E0000;  // also on raised buttons
  t.errorText = 0xFF583737;
  t.warningText = 0xFF5C4400;  // amber, on raised buttons
  t.switchTrackOff = 0xFF767676;
  t.switchTrackOn = 0xFF42403F;
  t.switchHandle = 0xFFFFFFFF;
  t.offlineDot = 0xFF404040;  // dark grey: the black rim shows it on the light pages
  t.custom = {0xFFE9E4E2, 0xFFB4B0AE, 0xFFE9E6E5, 0x1F000000};
  return t;
}

ThemeData DarkTheme::themeData() {
  ThemeData t{};
  t.brightness = Brightness::kDark;
  t.primary = 0xFFF7F2F0;
  t.onPrimary = 0xFF535353;
  t.secondary = 0xFFF7F2F0;
  t.onSecondary = 0xFF101010;
  t.error = 0xFF9C1B1B;
  t.onError = 0xFF73726E;
  t.surface = 0xFF161616;
  t.onSurface = 0xFFF7F2F0;
  t.surfaceDim = 0xFF080808;
  t.surfaceContainer = 0xFF4E4A49;
  t.buttonBackground = 0xFF000000;
  t.buttonBackgroundFocused = 0xFFFFFFFF;
  t.buttonTextFocused = 0xFF000000;
  // Lighter than the dialogs and pages it stands on: black at a quarter
  // showed no field at all on the near-black dialogs.
  t.textFieldFill = 0x1AFFFFFF;
  t.menuBackground = 0xFF080808;
  t.menuText = 0xFFF7F2F0;
  t.progress = 0xFF535353;
  t.progressTrack = 0xFFF7F2F0;
  t.icon = 0xFFF7F2F0;
  t.card = 0xFF000000;
  t.chipOutline = 0xFF424242;
  t.onlineText = 0xFFB2FF59;
  t.occupiedText = 0xFF8080FF;
  t.offlineText = 0xFF8C8C8C;
  t.dimmedText = 0xFF8C8C8C;
  t.disabledText = 0xFF6E6E6E;
  t.dangerText = 0xFFFF5252;
  t.errorText = 0xFFE05555;
  t.warningText = 0xFFFFC107;
  t.switchTrackOff = 0xFF8C8C8C;
  t.switchTrackOn = 0xFFF7F2F0;
  t.switchHandle = 0xFF000000;
  // A grey light enough to stand out from the black rim and the dark pages.
  t.offlineDot = 0xFF8C8C8C;
  t.custom = {0x32000000, 0xFF242323, 0xFF101010, 0x1AFFFFFF};
  return t;
}

}  // namespace velmora::theme
