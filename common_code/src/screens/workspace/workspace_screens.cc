#include "common_code/src/screens/workspace/workspace_screens.h"

namespace velmora::screens {

void RegisterWorkspaceScreens() {}

}  // namespace velmora::screens
