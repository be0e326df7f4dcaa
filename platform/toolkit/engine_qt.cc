#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "platform/toolkit/engine.h"

namespace toolkit {

Engine::Engine(Entrypoint entrypoint, std::shared_ptr<TaskRunner> task_runner)
    : messenger_(std::make_unique<Messenger>(task_runner ? std::move(task_runner)
                                                         : CreateUiTaskRunner())),
      qml_engine_(std::make_unique<QQmlEngine>()),
      registry_(std::make_unique<PluginRegistry>(messenger_.get())),
      alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  messenger_->task_runner().PostTask([this, alive, entrypoint = std::move(entrypoint)] {
    if (!alive.lock()) return;
    ran_ = true;
    if (entrypoint) entrypoint(*this);
  });
}

Engine::~Engine() {
  alive_.reset();
  // Views first, then the plug-ins, then the QML engine they were built
  // with, then the messenger everything talked through.
  delete root_;
  root_ = nullptr;
  registry_.reset();
  qml_engine_.reset();
}

void Engine::SetRootItem(QQuickItem* item) {
  if (root_ == item) return;
  delete root_;
  root_ = item;
  Place();
}

void Engine::AttachToWindow(QQuickWindow* window) {
  if (window_ == window) return;
  DetachFromWindow();
  window_ = window;
  Place();
}

void Engine::DetachFromWindow() {
  if (root_) {
    if (window_) QObject::disconnect(window_, nullptr, root_, nullptr);
    root_->setParentItem(nullptr);
  }
  window_ = nullptr;
}

// The root view fills the window; it follows the window's size (the
// content item is only resized once the window is exposed).
void Engine::Place() {
  if (!root_ || !window_) return;
  QQuickWindow* window = window_;
  QQuickItem* root = root_;
  root->setParentItem(window->contentItem());
  root->setPosition(QPointF(0, 0));
  root->setSize(window->size());
  QObject::connect(window, &QWindow::widthChanged, root, [root](int w) { root->setWidth(w); });
  QObject::connect(window, &QWindow::heightChanged, root, [root](int h) { root->setHeight(h); });
}

ViewController::ViewController(Engine::Entrypoint entrypoint,
                               std::shared_ptr<TaskRunner> task_runner)
    : engine_(std::make_unique<Engine>(std::move(entrypoint), std::move(task_runner))) {}

ViewController::~ViewController() = default;

}  // namespace toolkit
