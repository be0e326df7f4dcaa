/*
 * Registers the main scaffold and the two not-found pages under the names the navigator uses. Each
 * entry pairs a QML view with a factory that builds the backing object from the screen context,
 * and the error pages also take their texts from the route parameters.
 */
#include "common_code/src/screens/page_not_found/not_found_screen.h"

#include "common_code/src/screens/mainscaffold/main_scaffold.h"

namespace velmora::screens {
namespace {

// A missing parameter gives a null QString instead of an error, so a page still opens, with that
// text empty.
QString Param(const app::RouteParams& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? QString() : QString::fromStdString(it->second);
}

}  // namespace

void RegisterShellScreens() {
  app::RegisterScreen("MainScaffold", {app::AppView("MainScaffold.qml"),
                                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                                         return new MainScaffold(c);
                                       }});
  app::RegisterScreen("NotFoundScreen", {app::AppView("NotFoundScreen.qml"),
                                         [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                                           return new NotFoundScreen(c.navigator, Param(p, "location"));
                                         }});
  app::RegisterScreen(
      "ResourceNotFoundScreen",
      {app::AppView("ResourceNotFoundScreen.qml"),
       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
         return new ResourceNotFoundScreen(c.navigator, Param(p, "message"), Param(p, "returnPath"));
       }});
}

}  // namespace velmora::screens
