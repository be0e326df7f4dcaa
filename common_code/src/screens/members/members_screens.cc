/*
 * Registers the three member screens by name, pairing each QML view with a factory that builds the
 * object behind it from the screen context and, for two of them, an id taken from the route.
 */
#include "common_code/src/screens/members/members_screens.h"

#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/members/host_access_screen.h"
#include "common_code/src/screens/members/member_details_screen.h"
#include "common_code/src/screens/members/member_rules.h"
#include "common_code/src/screens/members/members_list_screen.h"

namespace velmora::screens {
namespace {

std::string Param(const app::RouteParams& params, const char* name) {
  // A missing parameter gives an empty string instead of an error, so a screen can be constructed
  // with an empty id.
  auto it = params.find(name);
  return it == params.end() ? std::string() : members::DecodeRouteParam(it->second);
}

}  // namespace

void RegisterMembersScreens() {
  // The UI tests look this screen up by the same string, so a rename must reach them too.
  app::RegisterScreen("WorkspaceDetailsMembersScreen",
                      {app::AppView("WorkspaceDetailsMembersScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new WorkspaceDetailsMembersScreen(c);
                       }});
  app::RegisterScreen("MemberDetailsScreen",
                      {app::AppView("MemberDetailsScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         // The key must match the route's parameter name exactly; a mismatch
                         // silently yields an empty id.
                         return new MemberDetailsScreen(c, Param(p, "memberId"));
                       }});
  app::RegisterScreen("HostAccessScreen",
                      {app::AppView("HostAccessScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         return new HostAccessScreen(c, Param(p, "hostId"));
                       }});
}

}  // namespace velmora::screens
