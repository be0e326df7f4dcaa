// Every text and icon colour of both themes against every background it is
// drawn on, as WCAG 2 contrast ratios from the colours the views read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common_code/theme/themes.h"

namespace velmora::theme {
namespace {

double Channel(Argb c, int shift) {
  const double v = ((c >> shift) & 0xFF) / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A translucent colour as it shows over an opaque one.
Argb Over(Argb top, Argb below) {
  const double a = (top >> 24) / 255.0;
  Argb out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const double x = ((top >> shift) & 0xFF) * a + ((below >> shift) & 0xFF) * (1 - a);
    out |= static_cast<Argb>(std::lround(x)) << shift;
  }
  return out;
}

double Luminance(Argb c) { return 0.2126 * Channel(c, 16) + 0.7152 * Channel(c, 8) + 0.0722 * Channel(c, 0); }

double Contrast(Argb a, Argb b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ThemeContrastTest, EveryTextReadsOnEveryBackgroundItStandsOn) {
  constexpr double kText = 4.5, kIcon = 3.0;
  for (const ThemeData& t : {LightTheme::themeData(), DarkTheme::themeData()}) {
    const char* theme = t.brightness == Brightness::kLight ? "light" : "dark";
    // The page, dialogs and menus, cards and tiles, the header bands, the
    // hosting boxes, and the tiles' placeholder shade (over the page).
    const std::vector<std::pair<const char*, Argb>> pages = {
        {"surface", t.surface},
        {"dimmed surface", t.surfaceDim},
        {"menu", t.menuBackground},
        {"card", t.card},
        {"header", t.custom.headerBackground},
        {"on secondary", t.onSecondary},
        {"tile", Over(t.custom.tileBackground, t.surface)},
    };
    // What a text field holds: its text and its placeholder.
    auto with_field = pages;
    with_field.push_back({"text field", Over(t.textFieldFill, t.surfaceDim)});
    struct Ink {
      const char* name;
      Argb color;
      double least;
      std::vector<std::pair<const char*, Argb>> on;
    };
    const std::vector<Ink> inks = {
        {"on surface", t.onSurface, kText, with_field},
        {"menu text", t.menuText, kText, {{"menu", t.menuBackground}}},
        {"online", t.onlineText, kText, pages},
        {"occupied", t.occupiedText, kText, pages},
        {"offline", t.offlineText, kText, pages},
        {"dimmed", t.dimmedText, kText, with_field},
        {"error", t.errorText, kText, pages},
        {"danger", t.dangerText, kText, pages},
        {"danger on a raised button", t.dangerText, kText, {{"raised button", t.buttonBackground}}},
        {"warning on a raised button", t.warningText, kText, {{"raised button", t.buttonBackground}}},
        {"warning", t.warningText, kText, {{"dialog", t.surfaceDim}, {"surface", t.surface}}},
        {"raised button", t.onSurface, kText, {{"raised button", t.buttonBackground}}},
        {"focused raised button", t.buttonTextFocused, kText, {{"focused", t.buttonBackgroundFocused}}},
        {"chip", t.onSurface, kText, {{"chip", t.surfaceContainer}}},
        {"icon", t.icon, kIcon, pages},
        {"primary icon", t.primary, kIcon, pages},
        {"dimmed icon", t.dimmedText, kIcon, pages},
        // A switch stands in dialogs and pages; its handle rides on either
        // track, and the handle's rim is the off track's colour.
        {"switch track, off", t.switchTrackOff, kIcon, pages},
        {"switch track, on", t.switchTrackOn, kIcon, pages},
        {"switch handle", t.switchHandle, kIcon, {{"track off", t.switchTrackOff}, {"track on", t.switchTrackOn}}},
        // The offline dot's black rim vanishes on the dark pages.
        {"offline dot", t.offlineDot, kIcon, pages},
    };
    for (const Ink& ink : inks) {
      for (const auto& [background, color] : ink.on) {
        EXPECT_GE(Contrast(ink.color, color), ink.least)
            << theme << ": " << ink.name << " on " << background << std::hex << " (0x" << ink.color << " on 0x"
            << color << ")";
      }
    }
  }
}

// A disabled control reads as disabled: its words and icons dimmer than an
// enabled control's by far (half the contrast or less), yet 3:1 on every
// background a control stands on, the disabled raised button's own face
// (the theme's button at half opacity) included.
TEST(ThemeContrastTest, DisabledControlsAreDimmerThanEnabledOnesYetRead) {
  for (const ThemeData& t : {LightTheme::themeData(), DarkTheme::themeData()}) {
    const char* theme = t.brightness == Brightness::kLight ? "light" : "dark";
    const Argb half_button = (t.buttonBackground & 0x00FFFFFF) | 0x80000000;
    const std::vector<std::pair<const char*, Argb>> backgrounds = {
        {"surface", t.surface},
        {"dialog", t.surfaceDim},
        {"menu", t.menuBackground},
        {"card", t.card},
        {"disabled raised button on the page", Over(half_button, t.surface)},
        {"disabled raised button in a dialog", Over(half_button, t.surfaceDim)},
    };
    for (const auto& [name, background] : backgrounds) {
      const double disabled = Contrast(t.disabledText, background);
      EXPECT_GE(disabled, 3.0) << theme << ": disabled on " << name;
      EXPECT_GE(Contrast(t.onSurface, background), 2 * disabled) << theme << ": enabled against disabled on " << name;
      EXPECT_GE(Contrast(t.menuText, background), 2 * disabled) << theme << ": enabled menu entry on " << name;
    }
  }
}

// A text field shows where it is: its fill stands apart from the dialogs
// and pages it lies on (in the dark theme the field was invisible).
TEST(ThemeContrastTest, TextFieldsStandApartFromDialogsAndPages) {
  for (const ThemeData& t : {LightTheme::themeData(), DarkTheme::themeData()}) {
    const char* theme = t.brightness == Brightness::kLight ? "light" : "dark";
    for (const auto& [name, background] : {std::pair<const char*, Argb>{"dialog", t.surfaceDim}, {"page", t.surface}}) {
      EXPECT_GE(Contrast(Over(t.textFieldFill, background), background), 1.1) << theme << ": field in a " << name;
    }
  }
}

// The status words keep their hues: lime green for "online" and "Running",
// blue for "occupied", grey for "offline".
TEST(ThemeContrastTest, StatusWordsKeepTheirHues) {
  auto hue = [](Argb c) {
    const double r = (c >> 16 & 0xFF) / 255.0, g = (c >> 8 & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    if (hi - lo < 1e-9) return -1.0;  // grey
    double h = hi == r ? std::fmod((g - b) / (hi - lo), 6) : hi == g ? (b - r) / (hi - lo) + 2 : (r - g) / (hi - lo) + 4;
    return std::fmod(h * 60 + 360, 360);
  };
  for (const ThemeData& t : {LightTheme::themeData(), DarkTheme::themeData()}) {
    EXPECT_NEAR(hue(t.onlineText), hue(0xFFB2FF59), 2);
    EXPECT_NEAR(hue(t.occupiedText), 240, 2);
    EXPECT_EQ(hue(t.offlineText), -1.0);
  }
}

}  // namespace
}  // namespace velmora::theme
