#include "velmora/app.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <spdlog/spdlog.h>

namespace velmora {
namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

}  // namespace

void RunApp(toolkit::Engine& engine) {
  QQmlComponent component(engine.qml_engine());
  component.setData("import QtQuick\nItem {}\n", QUrl("qrc:/velmora/Root.qml"));
  auto* root = qobject_cast<QQuickItem*>(component.create());
  if (!root) {
    spdlog::error("Root view could not be created: {}", component.errorString().toStdString());
    return;
  }
  engine.SetRootItem(root);

  // The window comes up centred at its working size once the view exists.
  QQuickWindow* window = engine.window();
  if (!window) return;
  window->resize(kWindowWidth, kWindowHeight);
  if (QScreen* screen = window->screen()) {
    QRect area = screen->availableGeometry();
    window->setPosition(area.x() + (area.width() - kWindowWidth) / 2,
                        area.y() + (area.height() - kWindowHeight) / 2);
  }
  window->show();
  window->requestActivate();
}

}  // namespace velmora
