#include "common_code/src/screens/apps/apps_screens.h"

namespace velmora::screens {

void RegisterAppsScreens() {}

}  // namespace velmora::screens
