// The desktop app's main window: frameless, with the interface's view as its
// content and the window buttons kept in a strip over the top 56 points,
// where the interface draws its own title bar (leaving 108 points free at its
// right end for the buttons, in the order of the desktop's button layout). The window stays hidden until the interface shows
// it. Interface thread only.
#pragma once

#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop_app/window_button.h"

#include "platform/toolkit/engine.h"

namespace desktop_app {

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // `object` is the window whose close has been accepted.
  virtual void WindowWillClose(QObject* object) = 0;
};

class MainAppWindow : public QQuickWindow {
 public:
  static constexpr double kTitleBarHeight = 56.0;
  // Room for up to three buttons at the right end of the strip.
  static constexpr double kButtonAreaWidth = 108.0;
  // Width of the edge band that resizes the frameless window.
  static constexpr int kResizeMargin = 6;

  using PluginRegistration = std::function<void(toolkit::ViewController*)>;

  // `button_layout` is a desktop button layout such as
  // "appmenu:minimize,maximize,close"; by default the desktop's own.
  explicit MainAppWindow(const std::string& button_layout = ReadDesktopButtonLayout());
  ~MainAppWindow() override;

  // Creates the interface's view controller (and its engine running `app`),
  // makes it the content keeping the window's frame, then registers the
  // plug-ins with it.
  void AwakeFromNib(toolkit::Engine::Entrypoint app, const PluginRegistration& register_plugins,
                    std::shared_ptr<toolkit::TaskRunner> task_runner = nullptr);

  toolkit::ViewController* content_view_controller() const { return controller_.get(); }
  // Removes the interface's view from the window; the controller stays.
  void ClearContentView();

  WindowDelegate* delegate() const { return delegate_; }
  void set_delegate(WindowDelegate* delegate) { delegate_ = delegate; }

  // Places the strip: outside full screen the container covers the top 56
  // points, the title-bar view fills it and each of its children is centred
  // vertically in it. In full screen nothing is moved and the buttons hide.
  void LayoutIfNeeded();

  QQuickItem* title_bar_container() const { return container_; }
  QQuickItem* title_bar_view() const { return title_bar_; }
  // The buttons left to right; those the layout leaves out are null.
  const std::vector<WindowButton*>& buttons() const { return buttons_; }
  WindowButton* close_button() const { return close_button_; }
  WindowButton* minimize_button() const { return minimize_button_; }
  WindowButton* zoom_button() const { return zoom_button_; }

  // The window edges under `pos` that resize it (none when maximised or in
  // full screen).
  Qt::Edges ResizeEdgesAt(const QPointF& pos) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<toolkit::ViewController> controller_;
  WindowDelegate* delegate_ = nullptr;
  QQuickItem* container_ = nullptr;
  QQuickItem* title_bar_ = nullptr;
  WindowButton* close_button_ = nullptr;
  WindowButton* minimize_button_ = nullptr;
  WindowButton* zoom_button_ = nullptr;
  std::vector<WindowButton*> buttons_;
  bool resize_cursor_ = false;
};

}  // namespace desktop_app
