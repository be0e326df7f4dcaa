#include "common_code/theme/theme_colors.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"

namespace velmora::theme {

ThemeColors::ThemeColors(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), data_(container.read(providers::themeProvider)) {
  subscription_ = container.listen(providers::themeProvider, [this](const ThemeData& next) {
    data_ = next;
    emit changed();
  });
}

QString ThemeColors::headingFamily() {
  // Asking for a face that is not installed leaves the choice to the
  // system's matching; the fallback is named instead.
  static const QString family = [] {
    for (const char* name : {"Outfit", "Inter"}) {
      if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
    }
    return QGuiApplication::font().family();
  }();
  return family;
}

}  // namespace velmora::theme
