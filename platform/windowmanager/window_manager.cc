/*
 * Drives one attached window and sits as an event filter on it, so close requests can be diverted
 * to listeners. While prevention is on, a close event is swallowed and the listeners are told; a
 * listener that decides to go ahead calls close(), which later closes the window with closing_ set
 * so that the filter lets that event through. Calls made while no window is attached, or after it
 * was deleted, do nothing.
 */
#include "platform/windowmanager/window_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <spdlog/spdlog.h>

#include <vector>

namespace velmora::platform {

WindowManager& WindowManager::instance() {
  static auto* manager = new WindowManager();
  return *manager;
}

void WindowManager::attach(QWindow* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

void WindowManager::applyOptions(const WindowOptions& options) {
  // Caught by waitUntilReadyToShow, which logs it and still runs its callback.
  if (!window_) throw std::runtime_error("no window");
  if (window_->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
    window_->setWindowStates(Qt::WindowNoState);
  }
  window_->resize(options.size);
  if (options.center) {
    // The display under the pointer, else the primary one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      // Adding the area's origin keeps the window on the chosen screen: 1280x720 in a 1920x1040
      // area starting at (1920, 0) lands at (2240, 160).
      window_->setPosition(area.x() + (area.width() - options.size.width()) / 2,
                           area.y() + (area.height() - options.size.height()) / 2);
    }
  }
  if (auto* quick = qobject_cast<QQuickWindow*>(window_.data())) {
    quick->setColor(options.backgroundColor);
  }
}

void WindowManager::waitUntilReadyToShow(const WindowOptions& options,
                                         const std::function<void()>& ready) {
  try {
    applyOptions(options);
  } catch (const std::exception& e) {
    // A window that could not be prepared is still shown.
    spdlog::warn("Window preparation failed: {}", e.what());
  }
  if (ready) ready();
}

void WindowManager::show() {
  if (window_) window_->show();
}

void WindowManager::focus() {
  if (window_) window_->requestActivate();
}

void WindowManager::close() {
  if (!window_) return;
  // Queued: the request may come from inside the handling of a close event.
  QPointer<QWindow> window = window_;
  // The lambda holds the window attached at the time of the call, and the check skips it if it was
  // deleted before the event loop got here.
  QMetaObject::invokeMethod(
      this,
      [this, window] {
        if (!window) return;
        closing_ = true;
        window->close();
        closing_ = false;
      },
      Qt::QueuedConnection);
}

void WindowManager::setPreventClose(bool prevent) { prevent_close_ = prevent; }

bool WindowManager::isMaximized() const {
  return window_ && (window_->windowStates() & Qt::WindowMaximized);
}

void WindowManager::maximize() {
  if (window_) window_->showMaximized();
}

void WindowManager::unmaximize() {
  if (window_) window_->showNormal();
}

void WindowManager::startDragging() {
  if (window_) window_->startSystemMove();
}

// Keyed by pointer, so adding a listener twice still notifies it once. Listeners are not owned and
// must be removed before they are destroyed.
void WindowManager::addListener(WindowListener* listener) { listeners_[listener] = true; }
void WindowManager::removeListener(WindowListener* listener) { listeners_.erase(listener); }

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && prevent_close_ && !closing_) {
    event->ignore();
    // Iterates over a copy because a listener may add or remove listeners while being notified;
    // one removed earlier in the round is skipped.
    std::vector<WindowListener*> current;
    for (auto& [listener, on] : listeners_) current.push_back(listener);
    for (WindowListener* listener : current) {
      if (!listeners_.count(listener)) continue;
      try {
        listener->onWindowClose();
      } catch (const std::exception& e) {
        spdlog::error("Window close handler failed: {}", e.what());
      }
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::platform
