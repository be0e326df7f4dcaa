// The theme in use, as the views read it: every colour of the current theme
// (light or dark) as a property, updated when themeProvider changes.
#pragma once

#include <QColor>
#include <QObject>

#include "common_code/theme/themes.h"
#include "platform/state/container.h"

namespace velmora::theme {

// Serves the current theme to QML as colour properties, working from its own copy of the
// provider's ThemeData. The constructor fills that copy and then listens. Each later theme
// replaces the copy whole and emits changed(), the one signal behind every colour, so views read
// all of them again. The getters store nothing: they convert the packed value on each read, or
// derive it from the brightness. Only headingFamily and animationMs stay fixed while the theme
// changes.
class ThemeColors : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
  Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
  Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
  Q_PROPERTY(QColor error READ error NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
  Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY changed)
  Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
  Q_PROPERTY(QColor buttonBackground READ buttonBackground NOTIFY changed)
  Q_PROPERTY(QColor buttonBackgroundFocused READ buttonBackgroundFocused NOTIFY changed)
  Q_PROPERTY(QColor buttonTextFocused READ buttonTextFocused NOTIFY changed)
  Q_PROPERTY(QColor textFieldFill READ textFieldFill NOTIFY changed)
  Q_PROPERTY(QColor menuBackground READ menuBackground NOTIFY changed)
  Q_PROPERTY(QColor menuText READ menuText NOTIFY changed)
  Q_PROPERTY(QColor progress READ progress NOTIFY changed)
  Q_PROPERTY(QColor progressTrack READ progressTrack NOTIFY changed)
  Q_PROPERTY(QColor icon READ icon NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor tileBackground READ tileBackground NOTIFY changed)
  Q_PROPERTY(QColor iconBackground READ iconBackground NOTIFY changed)
  Q_PROPERTY(QColor headerBackground READ headerBackground NOTIFY changed)
  Q_PROPERTY(QColor outline READ outline NOTIFY changed)
  Q_PROPERTY(QColor onlineText READ onlineText NOTIFY changed)
  Q_PROPERTY(QColor occupiedText READ occupiedText NOTIFY changed)
  Q_PROPERTY(QColor offlineText READ offlineText NOTIFY changed)
  Q_PROPERTY(QColor dimmedText READ dimmedText NOTIFY changed)
  Q_PROPERTY(QColor disabledText READ disabledText NOTIFY changed)
  Q_PROPERTY(QColor dangerText READ dangerText NOTIFY changed)
  Q_PROPERTY(QColor errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QColor warningText READ warningText NOTIFY changed)
  Q_PROPERTY(QColor switchTrackOff READ switchTrackOff NOTIFY changed)
  Q_PROPERTY(QColor switchTrackOn READ switchTrackOn NOTIFY changed)
  Q_PROPERTY(QColor switchHandle READ switchHandle NOTIFY changed)
  Q_PROPERTY(QColor offlineDot READ offlineDot NOTIFY changed)
  // Black in the light theme, white in the dark one, and its opposite:
  // the login button and the end of the login background.
  Q_PROPERTY(QColor contrast READ contrast NOTIFY changed)
  Q_PROPERTY(QColor onContrast READ onContrast NOTIFY changed)
  // The headings' face: "Outfit" where it is installed, else the
  // package's own sans face (Inter, then the default).
  Q_PROPERTY(QString headingFamily READ headingFamily CONSTANT)
  // Theme changes blend over this many milliseconds.
  Q_PROPERTY(int animationMs READ animationMs CONSTANT)
 public:
  // The theme is read before the listener is registered, so the getters already return real
  // colours when no change has been announced yet. The listener captures this object's address.
  explicit ThemeColors(state::ProviderContainer& container, QObject* parent = nullptr);

  bool dark() const { return data_.brightness == Brightness::kDark; }
  QColor primary() const { return c(data_.primary); }
  QColor onPrimary() const { return c(data_.onPrimary); }
  QColor secondary() const { return c(data_.secondary); }
  QColor onSecondary() const { return c(data_.onSecondary); }
  QColor error() const { return c(data_.error); }
  QColor surface() const { return c(data_.surface); }
  QColor onSurface() const { return c(data_.onSurface); }
  QColor surfaceDim() const { return c(data_.surfaceDim); }
  QColor surfaceContainer() const { return c(data_.surfaceContainer); }
  // Both themes' raised button is opaque here. The half-opacity face of a disabled button is not
  // among these properties, so a view has to apply it itself.
  QColor buttonBackground() const { return c(data_.buttonBackground); }
  QColor buttonBackgroundFocused() const { return c(data_.buttonBackgroundFocused); }
  QColor buttonTextFocused() const { return c(data_.buttonTextFocused); }
  // Translucent in both themes, so the visible shade depends on what lies beneath: 0x10000000 is
  // black at 16/255, about 6%, and 0x1AFFFFFF is white at 26/255, about 10%.
  QColor textFieldFill() const { return c(data_.textFieldFill); }
  QColor menuBackground() const { return c(data_.menuBackground); }
  QColor menuText() const { return c(data_.menuText); }
  QColor progress() const { return c(data_.progress); }
  QColor progressTrack() const { return c(data_.progressTrack); }
  QColor icon() const { return c(data_.icon); }
  QColor card() const { return c(data_.card); }
  // Opaque in the light theme but black at 0x32, 50/255 or about 20%, in the dark one, so there a
  // tile darkens the page instead of hiding it.
  QColor tileBackground() const { return c(data_.custom.tileBackground); }
  QColor iconBackground() const { return c(data_.custom.iconBackground); }
  QColor headerBackground() const { return c(data_.custom.headerBackground); }
  QColor outline() const { return c(data_.custom.outline); }
  QColor onlineText() const { return c(data_.onlineText); }
  QColor occupiedText() const { return c(data_.occupiedText); }
  QColor offlineText() const { return c(data_.offlineText); }
  QColor dimmedText() const { return c(data_.dimmedText); }
  QColor disabledText() const { return c(data_.disabledText); }
  QColor dangerText() const { return c(data_.dangerText); }
  QColor errorText() const { return c(data_.errorText); }
  QColor warningText() const { return c(data_.warningText); }
  QColor switchTrackOff() const { return c(data_.switchTrackOff); }
  QColor switchTrackOn() const { return c(data_.switchTrackOn); }
  QColor switchHandle() const { return c(data_.switchHandle); }
  QColor offlineDot() const { return c(data_.offlineDot); }
  // Not part of ThemeData: it follows from the brightness alone, so it changes with the same
  // changed() signal as the stored colours.
  QColor contrast() const { return dark() ? QColor(Qt::white) : QColor(Qt::black); }
  QColor onContrast() const { return dark() ? QColor(Qt::black) : QColor(Qt::white); }
  // Nothing blends in this class: data_ jumps to the new theme at once, and a view that wants the
  // transition animates over this time itself.
  int animationMs() const { return 200; }
  // Looked up on the first call and kept for the life of the process, which is what lets the
  // property be CONSTANT. A font registered after that call is not noticed, so application fonts
  // must be loaded before it.
  static QString headingFamily();

 signals:
  // Emitted after data_ has been replaced, so a handler that reads a getter sees the new theme.
  void changed();

 private:
  // fromRgba keeps the top byte as alpha. The QColor constructor that takes a QRgb ignores it, and
  // would turn the outline 0x1AFFFFFF into solid white.
  static QColor c(Argb argb) { return QColor::fromRgba(argb); }
  ThemeData data_;
  // Declared after data_, so it is destroyed first, while the data the listener writes to still
  // exists.
  state::Subscription subscription_;
};

}  // namespace velmora::theme
