#include "apps/desktop_app/main_app_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QQuickItem>

#include <algorithm>

namespace desktop_app {
namespace {

constexpr int kInitialWidth = 1280;
constexpr int kInitialHeight = 720;
// The smallest window in which every screen keeps its controls in view: the
// narrow layout with its bottom bar, and a dialog's buttons below its form.
constexpr int kMinimumWidth = 480;
constexpr int kMinimumHeight = 480;
// The buttons sit at the right end of the strip, this far apart and this
// far from the window's right edge.
constexpr double kButtonSpacing = 8.0;
constexpr double kRightMargin = 10.0;
constexpr double kStripZ = 1000.0;

}  // namespace

MainAppWindow::MainAppWindow(const std::string& button_layout) {
  setFlags(Qt::Window | Qt::FramelessWindowHint);
  setTitle("Velmora");
  resize(kInitialWidth, kInitialHeight);
  setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));

  // The strip lies above the interface's view. Only the buttons take input;
  // everywhere else presses reach the interface's title bar beneath.
  container_ = new QQuickItem(contentItem());
  container_->setZ(kStripZ);
  title_bar_ = new QQuickItem(container_);
  for (WindowButton::Kind kind : ParseButtonLayout(button_layout)) {
    switch (kind) {
      case WindowButton::Kind::kMinimize:
        minimize_button_ = new WindowButton(title_bar_, kind, [this] { showMinimized(); });
        buttons_.push_back(minimize_button_);
        break;
      case WindowButton::Kind::kMaximize:
        zoom_button_ = new WindowButton(title_bar_, kind, [this] {
          if (visibility() == QWindow::Maximized) {
            showNormal();
          } else {
            showMaximized();
          }
        });
        buttons_.push_back(zoom_button_);
        break;
      case WindowButton::Kind::kClose:
        close_button_ = new WindowButton(title_bar_, kind, [this] { close(); });
        buttons_.push_back(close_button_);
        break;
    }
  }
  // Anything added to the strip is centred in it too.
  QObject::connect(title_bar_, &QQuickItem::childrenChanged, this, [this] {
    for (QQuickItem* child : title_bar_->childItems()) {
      QObject::connect(child, &QQuickItem::heightChanged, this, &MainAppWindow::LayoutIfNeeded,
                       Qt::UniqueConnection);
    }
    LayoutIfNeeded();
  });
  QObject::connect(this, &QWindow::windowStateChanged, this, [this] { LayoutIfNeeded(); });
  QObject::connect(this, &QWindow::widthChanged, this, [this] { LayoutIfNeeded(); });
  QObject::connect(this, &QWindow::heightChanged, this, [this] { LayoutIfNeeded(); });
  LayoutIfNeeded();
}

MainAppWindow::~MainAppWindow() {
  // The interface's views go while the window's content item still exists.
  controller_.reset();
  // The strip's children go with the window: no layout runs over them then.
  QObject::disconnect(title_bar_, nullptr, this, nullptr);
  buttons_.clear();
  close_button_ = minimize_button_ = zoom_button_ = nullptr;
}

void MainAppWindow::AwakeFromNib(toolkit::Engine::Entrypoint app,
                                 const PluginRegistration& register_plugins,
                                 std::shared_ptr<toolkit::TaskRunner> task_runner) {
  controller_ = std::make_unique<toolkit::ViewController>(std::move(app), std::move(task_runner));
  QRect frame = geometry();
  controller_->AttachToWindow(this);
  setGeometry(frame);
  if (register_plugins) register_plugins(controller_.get());
}

void MainAppWindow::ClearContentView() {
  if (controller_) controller_->DetachFromWindow();
}

void MainAppWindow::LayoutIfNeeded() {
  if (windowStates() & Qt::WindowFullScreen) {
    container_->setVisible(false);
    return;
  }
  container_->setVisible(true);
  // Top-left coordinates: the strip starts at the top of the content area.
  container_->setX(0);
  container_->setY(0);
  container_->setWidth(width());
  container_->setHeight(kTitleBarHeight);
  title_bar_->setX(0);
  title_bar_->setY(0);
  title_bar_->setWidth(container_->width());
  title_bar_->setHeight(kTitleBarHeight);
  for (QQuickItem* child : title_bar_->childItems()) {
    child->setY((kTitleBarHeight - child->height()) * 0.5);
  }
  // Right-aligned, left to right in the layout's order.
  const double count = static_cast<double>(buttons_.size());
  double x = width() - kRightMargin - count * WindowButton::kSize -
             std::max(0.0, count - 1) * kButtonSpacing;
  for (WindowButton* button : buttons_) {
    button->setX(x);
    x += WindowButton::kSize + kButtonSpacing;
  }
  if (zoom_button_) zoom_button_->SetRestore(windowStates() & Qt::WindowMaximized);
}

Qt::Edges MainAppWindow::ResizeEdgesAt(const QPointF& pos) const {
  Qt::Edges edges;
  if (visibility() == QWindow::Maximized || visibility() == QWindow::FullScreen) return edges;
  if (pos.x() < kResizeMargin) edges |= Qt::LeftEdge;
  if (pos.x() >= width() - kResizeMargin) edges |= Qt::RightEdge;
  if (pos.y() < kResizeMargin) edges |= Qt::TopEdge;
  if (pos.y() >= height() - kResizeMargin) edges |= Qt::BottomEdge;
  return edges;
}

void MainAppWindow::resizeEvent(QResizeEvent* event) {
  QQuickWindow::resizeEvent(event);
  LayoutIfNeeded();
}

void MainAppWindow::closeEvent(QCloseEvent* event) {
  QQuickWindow::closeEvent(event);
  if (event->isAccepted() && delegate_) delegate_->WindowWillClose(this);
}

void MainAppWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    Qt::Edges edges = ResizeEdgesAt(event->position());
    if (edges) {
      startSystemResize(edges);
      event->accept();
      return;
    }
  }
  QQuickWindow::mousePressEvent(event);
  // A press in the strip that nothing of the interface took moves the window.
  if (!event->isAccepted() && event->button() == Qt::LeftButton &&
      event->position().y() < kTitleBarHeight && visibility() != QWindow::FullScreen) {
    startSystemMove();
    event->accept();
  }
}

void MainAppWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::NoButton) {
    Qt::Edges edges = ResizeEdgesAt(event->position());
    if (edges) {
      bool diagonal = (edges & (Qt::LeftEdge | Qt::RightEdge)) &&
                      (edges & (Qt::TopEdge | Qt::BottomEdge));
      Qt::CursorShape shape = Qt::SizeHorCursor;
      if (diagonal) {
        bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) ||
                       edges == (Qt::RightEdge | Qt::BottomEdge);
        shape = falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
      } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
        shape = Qt::SizeVerCursor;
      }
      setCursor(shape);
      resize_cursor_ = true;
    } else if (resize_cursor_) {
      unsetCursor();
      resize_cursor_ = false;
    }
  }
  QQuickWindow::mouseMoveEvent(event);
}

}  // namespace desktop_app
