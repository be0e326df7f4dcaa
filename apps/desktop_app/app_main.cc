/*
 * Runs the desktop app from launch to exit. A start that finds another instance hands over its
 * links and returns 0; otherwise the window is loaded with its delegate already set, and a failed
 * launch returns 1 before the event loop begins.
 */
#include "apps/desktop_app/app_main.h"

#include <QGuiApplication>

#include "apps/desktop_app/app_delegate.h"
#include "apps/desktop_app/generated_plugin_registrant.h"
#include "platform/applinks/app_links.h"
#include "platform/windowmanager/window_manager.h"

namespace desktop_app {

int ApplicationMain(int argc, char** argv, toolkit::Engine::Entrypoint app) {
  QGuiApplication application(argc, argv);
  application.setApplicationName("Velmora");
  application.setDesktopFileName("velmora");

  // One app per user: a later start hands its links to the running one.
  QStringList links;
  for (const QString& argument : application.arguments().mid(1)) {
    if (velmora::platform::IsAppLink(argument)) links << argument;
  }
  velmora::platform::SingleInstance instance;
  if (instance.HandOverOrListen(links, [] {
        auto& windows = velmora::platform::WindowManager::instance();
        windows.show();
        windows.focus();
      })) {
    return 0;
  }
  // The browser hands the scheme's links to this program.
  velmora::platform::InstallDesktopEntry(QCoreApplication::applicationFilePath().toStdString());

  // Must be owned by a shared_ptr, as the delegate calls shared_from_this during launch.
  auto delegate = std::make_shared<AppDelegate>();
  MainAppWindow window;
  window.set_delegate(delegate.get());
  window.AwakeFromNib(std::move(app), RegisterGeneratedPlugins);
  if (!delegate->ApplicationDidFinishLaunching(&window)) return 1;
  application.setQuitOnLastWindowClosed(delegate->ApplicationShouldTerminateAfterLastWindowClosed());
  int code = application.exec();
  // The window holds a plain pointer and is destroyed before the delegate; clearing it keeps the
  // window from calling back while it goes away.
  window.set_delegate(nullptr);
  return code;
}

}  // namespace desktop_app
