#include "apps/desktop_app/window_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace desktop_app {

WindowButton::WindowButton(QQuickItem* parent, QColor color, std::function<void()> action)
    : QQuickPaintedItem(parent), color_(color), action_(std::move(action)) {
  setSize(QSizeF(kDiameter, kDiameter));
  setAcceptedMouseButtons(Qt::LeftButton);
  setAntialiasing(true);
}

void WindowButton::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  painter->drawEllipse(QRectF(0, 0, width(), height()));
}

void WindowButton::Trigger() {
  if (action_) action_();
}

void WindowButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void WindowButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (contains(event->position())) Trigger();
}

}  // namespace desktop_app
