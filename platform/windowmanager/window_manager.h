// The interface's window manager over the desktop app's main window: the
// options it is prepared with, showing and focusing it, close prevention
// (a close request then only reaches the listeners), maximise/restore and
// moving by a drag. Interface thread only.
#pragma once

#include <QColor>
#include <QWindow>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>


namespace velmora::platform {

struct WindowOptions {
  QSize size{1280, 720};
  bool center = true;
  QColor backgroundColor = Qt::transparent;
  bool skipTaskbar = false;
  // The window keeps its own buttons; the system title bar is hidden.
  bool titleBarHidden = true;
};

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // A close request while close prevention is on.
  virtual void onWindowClose() = 0;
};

class WindowManager : public QObject {
 public:
  // Null until a window is attached.
  static WindowManager& instance();

  // The window it manages (the engine's window); may be replaced.
  void attach(QWindow* window);
  QWindow* window() const { return window_; }

  // Applies the options (leaving full screen or maximised first), then runs
  // `ready`. Without a window, or when applying fails, `ready` still runs so
  // the window is never left hidden.
  void waitUntilReadyToShow(const WindowOptions& options, const std::function<void()>& ready);
  void show();
  void focus();
  void close();
  void setPreventClose(bool prevent);
  bool isPreventClose() const { return prevent_close_; }
  bool isMaximized() const;
  void maximize();
  void unmaximize();
  void startDragging();

  void addListener(WindowListener* listener);
  void removeListener(WindowListener* listener);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyOptions(const WindowOptions& options);

  QPointer<QWindow> window_;
  bool prevent_close_ = false;
  // Set while close() closes the window itself.
  bool closing_ = false;
  std::map<WindowListener*, bool> listeners_;
};

}  // namespace velmora::platform
