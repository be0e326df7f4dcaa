// One of the window buttons in the title-bar strip: a small filled circle
// that runs its action when clicked.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>

#include <functional>

namespace desktop_app {

class WindowButton : public QQuickPaintedItem {
 public:
  static constexpr double kDiameter = 12.0;

  WindowButton(QQuickItem* parent, QColor color, std::function<void()> action);
  void paint(QPainter* painter) override;
  // Runs the action, as a click does.
  void Trigger();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor color_;
  std::function<void()> action_;
};

}  // namespace desktop_app
