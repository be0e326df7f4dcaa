// The interface's two themes and its own theme colours (CustomColors).
#pragma once

#include <cstdint>

namespace velmora::theme {

enum class Brightness { kLight, kDark };

// 0xAARRGGBB.
using Argb = std::uint32_t;

struct CustomColors {
  Argb tileBackground;
  Argb iconBackground;
  Argb headerBackground;
  Argb outline;

  // Channel by channel, at t in [0, 1]; used while a theme change blends.
  CustomColors lerp(const CustomColors& other, double t) const;
  bool operator==(const CustomColors&) const = default;
};

struct ThemeData {
  Brightness brightness;
  Argb primary, onPrimary, secondary, onSecondary, error, onError;
  Argb surface, onSurface, surfaceDim, surfaceContainer;
  // Components.
  Argb buttonBackground, buttonBackgroundFocused, buttonTextFocused;
  Argb textFieldFill;
  Argb menuBackground, menuText;
  Argb progress, progressTrack;
  Argb icon, card, chipOutline;
  // Inks for words and icons of their own colour, each a shade of its hue
  // that reads on every background of its theme (4.5:1 for text): the
  // computer states, greyed and dimmed words, destructive actions, error
  // messages and warnings.
  Argb onlineText, occupiedText, offlineText;
  Argb dimmedText, dangerText, errorText, warningText;
  // The words and icons of a control that is disabled: clearly dimmer than
  // an enabled one's, yet 3:1 on every background a control stands on.
  Argb disabledText;
  // A toggle switch: its track off and on, and its handle (whose rim is
  // the off track's colour); each stands out from the dialogs and pages it
  // is drawn on (3:1), and the handle from either track.
  Argb switchTrackOff, switchTrackOn, switchHandle;
  // The offline state's dot, on its black rim and the page around it.
  Argb offlineDot;
  CustomColors custom;
  bool operator==(const ThemeData&) const = default;
};

Argb LerpArgb(Argb a, Argb b, double t);

struct LightTheme {
  static ThemeData themeData();
};
struct DarkTheme {
  static ThemeData themeData();
};

}  // namespace velmora::theme
