#include "common_code/src/screens/members/members_screens.h"

namespace velmora::screens {

void RegisterMembersScreens() {}

}  // namespace velmora::screens
