#include "common_code/src/screens/hosts/hosts_screens.h"

namespace velmora::screens {

void RegisterHostsScreens() {}

}  // namespace velmora::screens
