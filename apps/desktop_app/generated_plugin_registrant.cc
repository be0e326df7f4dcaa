#include "apps/desktop_app/generated_plugin_registrant.h"

#include <QQuickWindow>

#include "apps/gamelist_plugin/gamelist_plugin.h"
#include "platform/windowmanager/window_manager.h"

namespace desktop_app {
namespace {

// A facility whose Linux backing the interface calls directly: its entry
// keeps the facility's place in the fixed order.
class FacilityPlugin : public toolkit::Plugin {};

void Register(toolkit::ViewController* registry, const char* key) {
  registry->RegistrarForPlugin(key)->AddPlugin(std::make_shared<FacilityPlugin>());
}

}  // namespace

// The order is fixed: deep-link receiver, connectivity, device information,
// file picker, secure storage, package information, GamelistPlugin, screen
// information, crash reporting, preferences storage, URL launcher, window
// manager, window to front. Each facility takes its place in this list when
// it joins the build; each registers under its class name.
void RegisterGeneratedPlugins(toolkit::ViewController* registry) {
  Register(registry, "DeepLinkReceiverPlugin");
  Register(registry, "SecureStoragePlugin");
  gamelist::GamelistPlugin::RegisterWithRegistrar(registry->RegistrarForPlugin("GamelistPlugin"));
  Register(registry, "CrashReportPlugin");
  Register(registry, "PreferencesPlugin");
  Register(registry, "UrlLauncherPlugin");
  // The window manager works on the window that shows the engine's view.
  Register(registry, "WindowManagerPlugin");
  velmora::platform::WindowManager::instance().attach(registry->engine()->window());
}

}  // namespace desktop_app
