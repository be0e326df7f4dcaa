#include "apps/desktop_app/app_main.h"

#include <QGuiApplication>

#include "apps/desktop_app/app_delegate.h"
#include "apps/desktop_app/generated_plugin_registrant.h"

namespace desktop_app {

int ApplicationMain(int argc, char** argv, toolkit::Engine::Entrypoint app) {
  QGuiApplication application(argc, argv);
  application.setApplicationName("Velmora");
  application.setDesktopFileName("velmora");

  auto delegate = std::make_shared<AppDelegate>();
  MainAppWindow window;
  window.set_delegate(delegate.get());
  window.AwakeFromNib(std::move(app), RegisterGeneratedPlugins);
  if (!delegate->ApplicationDidFinishLaunching(&window)) return 1;
  application.setQuitOnLastWindowClosed(delegate->ApplicationShouldTerminateAfterLastWindowClosed());
  int code = application.exec();
  window.set_delegate(nullptr);
  return code;
}

}  // namespace desktop_app
