#include "common_code/theme/theme_colors.h"

#include "common_code/src/providers/theme_state_provider/theme_state_provider.h"

namespace velmora::theme {

ThemeColors::ThemeColors(state::ProviderContainer& container, QObject* parent)
    : QObject(parent), data_(container.read(providers::themeProvider)) {
  subscription_ = container.listen(providers::themeProvider, [this](const ThemeData& next) {
    data_ = next;
    emit changed();
  });
}

}  // namespace velmora::theme
