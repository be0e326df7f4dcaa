/*
 * Ties each apps screen's name to its QML view and to a factory that builds the object behind it,
 * turning route parameters into constructor arguments on the way.
 */
#include "common_code/src/screens/apps/apps_screens.h"

#include <QUrl>

#include "common_code/src/app/screen_registry.h"
#include "common_code/src/screens/apps/app_details_screen.h"
#include "common_code/src/screens/apps/apps_screen.h"
#include "common_code/src/screens/apps/host_app_library.h"

namespace velmora::screens {
namespace {

// A route parameter, its percent-encoding undone; none when absent.
std::optional<std::string> Param(const app::RouteParams& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  // Decoding happens here, so "a%2Fb" arrives as "a/b" while a "+" stays a plus. A key present
  // with an empty value gives an empty string, not nullopt.
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(it->second)).toStdString();
}

}  // namespace

void RegisterAppsScreens() {
  app::RegisterScreen("AppsScreen", {app::AppView("AppsScreen.qml"),
                                     [](app::ScreenContext& context, const app::RouteParams&) -> QObject* {
                                       return new AppsScreen(context);
                                     }});
  app::RegisterScreen("AppDetailsScreen",
                      {app::AppView("AppDetailsScreen.qml"),
                       [](app::ScreenContext& context, const app::RouteParams& params) -> QObject* {
                         // A missing appId becomes an empty string, but hostId stays optional, so
                         // the screen can tell /apps/a-1 from /apps/a-1/hosts/h-1.
                         return new AppDetailsScreen(context, Param(params, "appId").value_or(""),
                                                     Param(params, "hostId"));
                       }});
  app::RegisterScreen("HostAppLibrary",
                      {app::AppView("HostAppLibrary.qml"),
                       [](app::ScreenContext& context, const app::RouteParams& params) -> QObject* {
                         // Without a hostId the library is still built, with an empty id.
                         return new HostAppLibrary(context, Param(params, "hostId").value_or(""));
                       }});
}

}  // namespace velmora::screens
