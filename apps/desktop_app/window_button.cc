/*
 * Draws a title-bar button, turns mouse and hover events into repaints or its action, and works
 * out which buttons a bar should hold. Painting depends on hovered_ and restore_, so whatever
 * changes either of them also calls update(). The text from ReadDesktopButtonLayout() suits
 * ParseButtonLayout(): a failed read gives an empty string, which parses to the default three
 * buttons.
 */
#include "apps/desktop_app/window_button.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>

#include <algorithm>

namespace desktop_app {
namespace {

const QColor kSymbolColor(0xE6, 0xE6, 0xE6);
// The last value is the alpha: 0x33 of 0xFF is a fifth, so the bar shows through the white.
const QColor kHoverColor(0xFF, 0xFF, 0xFF, 0x33);
// The symbol's square, centred in the button.
constexpr double kSymbol = 10.0;
// Limits each wait on its own: the start, the finish and the wait after a kill can together hold
// the caller for about three seconds.
constexpr int kLayoutReadTimeoutMs = 1000;

// Quotes are stripped as well as blanks, because gsettings prints a string value in single quotes.
// Text made of nothing else becomes empty.
std::string Trim(std::string text) {
  const char* blank = " \t\r\n'\"";
  text.erase(0, text.find_first_not_of(blank));
  const size_t end = text.find_last_not_of(blank);
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Whether the running desktop lays out window buttons by GNOME's setting
// (XDG_CURRENT_DESKTOP names GNOME, its flavours, or Unity). Elsewhere
// (Openbox, KDE, Xfce, no desktop at all) that setting is only GNOME's
// default, "appmenu:close", which would leave the window without its
// minimise and maximise buttons.
bool DesktopFollowsGnomeLayout() {
  const QString desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  for (const QString& name : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (name.contains(QLatin1String("GNOME"), Qt::CaseInsensitive) ||
        name.compare(QLatin1String("Unity"), Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

}  // namespace

WindowButton::WindowButton(QQuickItem* parent, Kind kind, std::function<void()> action)
    : QQuickPaintedItem(parent), kind_(kind), action_(std::move(action)) {
  setSize(QSizeF(kSize, kSize));
  setAcceptedMouseButtons(Qt::LeftButton);
  // Qt Quick items get no hover events unless they ask for them; without this the two hover
  // handlers would not run.
  setAcceptHoverEvents(true);
  setAntialiasing(true);
}

void WindowButton::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  if (hovered_) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(kHoverColor);
    painter->drawEllipse(QRectF(0, 0, width(), height()));
  }
  QPen pen(kSymbolColor, 1.5);
  pen.setCapStyle(Qt::RoundCap);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // In a 24 by 24 button both offsets are (24 - 10) / 2 = 7, so the symbol spans 7 to 17 each way.
  const double left = (width() - kSymbol) / 2;
  const double top = (height() - kSymbol) / 2;
  const QRectF square(left, top, kSymbol, kSymbol);
  switch (kind_) {
    case Kind::kMinimize:
      painter->drawLine(QPointF(left, top + kSymbol - 2), QPointF(left + kSymbol, top + kSymbol - 2));
      break;
    case Kind::kMaximize:
      if (restore_) {
        // The front square covers x 7 to 14 and y 10 to 17. The polyline then traces only the
        // visible edge of a second one, 3 further right and up, so that no line crosses the front
        // square.
        painter->drawRect(square.adjusted(0, 3, -3, 0));
        painter->drawPolyline(QList<QPointF>{QPointF(left + 3, top + 1), QPointF(left + 3, top),
                                             QPointF(left + kSymbol, top),
                                             QPointF(left + kSymbol, top + kSymbol - 3),
                                             QPointF(left + kSymbol - 1, top + kSymbol - 3)});
      } else {
        painter->drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
      }
      break;
    case Kind::kClose:
      painter->drawLine(square.topLeft(), square.bottomRight());
      painter->drawLine(square.topRight(), square.bottomLeft());
      break;
  }
}

void WindowButton::Trigger() {
  if (action_) action_();
}

void WindowButton::SetRestore(bool restore) {
  if (restore_ == restore) return;
  restore_ = restore;
  update();
}

// Accepting the press makes this item the mouse grabber; otherwise the release, which runs the
// action, would not come here.
void WindowButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void WindowButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // The grab also delivers releases made elsewhere, so dragging off the button before letting go
  // calls the click off.
  if (contains(event->position())) Trigger();
}

void WindowButton::hoverEnterEvent(QHoverEvent* event) {
  hovered_ = true;
  update();
  event->accept();
}

void WindowButton::hoverLeaveEvent(QHoverEvent* event) {
  hovered_ = false;
  update();
  event->accept();
}

std::vector<WindowButton::Kind> ParseButtonLayout(const std::string& layout) {
  const std::vector<WindowButton::Kind> fallback = {
      WindowButton::Kind::kMinimize, WindowButton::Kind::kMaximize, WindowButton::Kind::kClose};
  std::vector<WindowButton::Kind> kinds;
  std::string text = Trim(layout);
  size_t start = 0;
  // The last piece ends at text.size(), which sets start one past it and ends the loop. Empty text
  // gets one pass with an empty name, so nothing is added and the fallback is returned.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",:", start);
    if (end == std::string::npos) end = text.size();
    const std::string name = Trim(text.substr(start, end - start));
    WindowButton::Kind kind;
    bool known = true;
    if (name == "minimize") {
      kind = WindowButton::Kind::kMinimize;
    } else if (name == "maximize") {
      kind = WindowButton::Kind::kMaximize;
    } else if (name == "close") {
      kind = WindowButton::Kind::kClose;
    } else {
      known = false;
    }
    // For an unknown name `kind` has no value, so `known` has to be tested first.
    if (known && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    start = end + 1;
  }
  return kinds.empty() ? fallback : kinds;
}

std::string ReadDesktopButtonLayout() {
  if (!DesktopFollowsGnomeLayout()) return {};
  QProcess process;
  process.start(QStringLiteral("gsettings"),
                {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.wm.preferences"),
                 QStringLiteral("button-layout")});
  if (!process.waitForStarted(kLayoutReadTimeoutMs)) return {};
  if (!process.waitForFinished(kLayoutReadTimeoutMs)) {
    process.kill();
    // kill() only sends the signal. This wait lets the child end before `process` is destroyed,
    // since QProcess warns and waits by itself when destroyed while running.
    process.waitForFinished(kLayoutReadTimeoutMs);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return Trim(process.readAllStandardOutput().toStdString());
}

}  // namespace desktop_app
