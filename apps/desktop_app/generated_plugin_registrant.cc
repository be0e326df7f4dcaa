#include "apps/desktop_app/generated_plugin_registrant.h"

#include "apps/gamelist_plugin/gamelist_plugin.h"

namespace desktop_app {

// The order is fixed: deep-link receiver, connectivity, device information,
// file picker, secure storage, package information, GamelistPlugin, screen
// information, crash reporting, preferences storage, URL launcher, window
// manager, window to front. Each facility plug-in takes its place in this
// list when it joins the build; each registers under its class name.
void RegisterGeneratedPlugins(toolkit::ViewController* registry) {
  gamelist::GamelistPlugin::RegisterWithRegistrar(registry->RegistrarForPlugin("GamelistPlugin"));
}

}  // namespace desktop_app
