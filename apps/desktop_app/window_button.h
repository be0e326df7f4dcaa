// One of the window buttons in the title-bar strip, drawn the way Linux
// desktops draw them: a light symbol (minimise, maximise or restore, close)
// on the dark bar, with a round hover background; a click runs its action.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>

#include <functional>
#include <string>
#include <vector>

namespace desktop_app {

class WindowButton : public QQuickPaintedItem {
 public:
  enum class Kind { kMinimize, kMaximize, kClose };
  static constexpr double kSize = 24.0;

  WindowButton(QQuickItem* parent, Kind kind, std::function<void()> action);
  void paint(QPainter* painter) override;
  // Runs the action, as a click does.
  void Trigger();

  Kind kind() const { return kind_; }
  bool hovered() const { return hovered_; }
  // Maximise draws the restore symbol while the window is maximised.
  void SetRestore(bool restore);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  Kind kind_;
  std::function<void()> action_;
  bool hovered_ = false;
  bool restore_ = false;
};

// The buttons a desktop's button layout names, in its order, for example
// "appmenu:minimize,maximize,close" (the part before ':' is the left side,
// the part after it the right; both are read, as the buttons all sit at the
// right end of the bar). Unknown and repeated names are skipped; a layout
// that names none of the three gives minimise, maximise, close.
std::vector<WindowButton::Kind> ParseButtonLayout(const std::string& layout);

// The desktop's button layout (org.gnome.desktop.wm.preferences button-layout,
// read through gsettings) on a desktop that follows it (GNOME and Unity, by
// XDG_CURRENT_DESKTOP), or an empty string elsewhere and where none can be
// read.
std::string ReadDesktopButtonLayout();

}  // namespace desktop_app
