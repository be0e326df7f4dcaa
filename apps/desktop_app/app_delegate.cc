#include "apps/desktop_app/app_delegate.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <spdlog/spdlog.h>

namespace desktop_app {

AppDelegate::AppDelegate(NativeServices services) : services_(std::move(services)) {}

bool AppDelegate::ApplicationDidFinishLaunching(MainAppWindow* main_window) {
  if (!main_window || !main_window->content_view_controller()) {
    spdlog::error("Main window or its view controller missing at launch");
    return false;
  }
  toolkit::Engine* engine = main_window->content_view_controller()->engine();
  native_channel_ = std::make_unique<toolkit::MethodChannel>(engine->messenger(), kNativeChannelName);
  // The handler keeps the delegate, and through it the client, alive.
  InstallNativeChannel(*native_channel_, services_, shared_from_this());
  // B arrives as the Back key, delivered like a key of the keyboard: what
  // has the focus may take it, the shell's back handling is the fallback.
  QPointer<MainAppWindow> window(main_window);
  gamepad_back_ = std::make_unique<GamepadBack>(gamepad_sdl::ControllerCenter::Default(), [window] {
    if (!window) return;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Back, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
  });
  return true;
}

void AppDelegate::WindowWillClose(QObject* object) {
  auto* window = qobject_cast<QWindow*>(object);
  if (!window) return;
  if (auto* main = dynamic_cast<MainAppWindow*>(window)) {
    main->ClearContentView();
    main->set_delegate(nullptr);
  }
  window->hide();
}

}  // namespace desktop_app
