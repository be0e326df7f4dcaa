// The engine that runs the interface (the UI library) inside this process on
// the Qt Quick engine: it owns the messenger of the channels, the plug-in
// registry, the QML engine the interface builds its views with, and the
// interface's root view. Interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/toolkit/messenger.h"
#include "platform/toolkit/plugin_registry.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace toolkit {

class Engine {
 public:
  // The interface's entry point, called once from the event loop after the
  // engine was created (so the plug-ins registered meanwhile are in place).
  using Entrypoint = std::function<void(Engine&)>;

  // Needs the application object. Without `task_runner` the engine uses
  // the runner of the Qt event loop.
  explicit Engine(Entrypoint entrypoint, std::shared_ptr<TaskRunner> task_runner = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Messenger* messenger() { return messenger_.get(); }
  PluginRegistry* registry() { return registry_.get(); }
  QQmlEngine* qml_engine() { return qml_engine_.get(); }

  // The interface's root view; the engine takes ownership (replacing and
  // deleting any earlier one) and shows it filling its window.
  void SetRootItem(QQuickItem* item);
  QQuickItem* root_item() const { return root_; }

  // The window showing the engine's view, or null.
  QQuickWindow* window() const { return window_; }
  bool entrypoint_ran() const { return ran_; }

  // Used by the view controller.
  void AttachToWindow(QQuickWindow* window);
  void DetachFromWindow();

 private:
  void Place();

  std::unique_ptr<Messenger> messenger_;
  std::unique_ptr<QQmlEngine> qml_engine_;
  std::unique_ptr<PluginRegistry> registry_;
  QQuickItem* root_ = nullptr;
  QQuickWindow* window_ = nullptr;
  bool ran_ = false;
  std::shared_ptr<bool> alive_;
};

// The view controller of a window's content: owns the engine and puts its
// view into the window it is attached to. It is also the plug-in registry
// that the window registers the plug-ins with.
class ViewController {
 public:
  explicit ViewController(Engine::Entrypoint entrypoint,
                          std::shared_ptr<TaskRunner> task_runner = nullptr);
  ~ViewController();

  Engine* engine() { return engine_.get(); }
  PluginRegistrar* RegistrarForPlugin(const std::string& key) {
    return engine_->registry()->RegistrarForPlugin(key);
  }

  void AttachToWindow(QQuickWindow* window) { engine_->AttachToWindow(window); }
  void DetachFromWindow() { engine_->DetachFromWindow(); }

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace toolkit
