#include "common_code/src/widgets/snack_bar.h"

#include <QQmlEngine>

namespace velmora::widgets {

SnackBarMessenger& SnackBarMessenger::instance() {
  static auto* messenger = new SnackBarMessenger();
  return *messenger;
}

void SnackBarMessenger::registerType() {
  static bool done = false;
  if (done) return;
  done = true;
  // Kept by C++: every engine of the process (one after another, as after
  // a restart of the interface) shares the one messenger.
  QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
  qmlRegisterSingletonType<SnackBarMessenger>("Velmora.Messages", 1, 0, "Snacks",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return &instance(); });
}

SnackBarMessenger::SnackBarMessenger() {
  timer_.setSingleShot(true);
  timer_.setInterval(4000);
  connect(&timer_, &QTimer::timeout, this, &SnackBarMessenger::hide);
}

void SnackBarMessenger::show(const QString& text) {
  text_ = text;
  shown_ = true;
  timer_.start();
  emit changed();
}

void SnackBarMessenger::hide() {
  if (!shown_) return;
  shown_ = false;
  emit changed();
}

}  // namespace velmora::widgets
