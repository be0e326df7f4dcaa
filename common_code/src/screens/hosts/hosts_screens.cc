/*
 * Registers the Computers tab under the name "HostsScreen", pairing its QML view with a factory,
 * and then the computer's page and the connect dialogs.
 */
#include "common_code/src/screens/hosts/hosts_screens.h"

#include "common_code/src/screens/hosts/connect_dialog.h"
#include "common_code/src/screens/hosts/host_details_screen.h"
#include "common_code/src/screens/hosts/hosts_screen.h"

namespace velmora::screens {

void RegisterHostsScreens() {
  app::RegisterScreen("HostsScreen", {app::AppView("HostsScreen.qml"),
                                      [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                                        // Has no parent yet; the factory's caller must give it an
                                        // owner.
                                        return new HostsScreen(c);
                                      }});
  RegisterHostDetailsScreen();
  RegisterConnectDialogs();
}

}  // namespace velmora::screens
