/*
 * Derives the letters, colours and texts of small widgets from plain values, keeps the shared link
 * launcher and runs the click tooltip. Opening the tooltip puts an event filter on the button's
 * window. A press off the link closes the card and marks the gesture as swallowed, so its moves
 * and release are consumed too. The filter comes off once the card is closed and the gesture has
 * ended.
 */
#include "common_code/src/widgets/small_views.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPointerEvent>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <mutex>

#include <spdlog/logger.h>

#include "common_code/src/providers/config.h"
#include "platform/state/named_logger.h"
#include "platform/urllauncher/url_launcher.h"

namespace velmora::widgets {

namespace {

// The first whole character as the user sees it (an emoji, a letter with
// its combining marks), never half of a surrogate pair.
QString FirstGrapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // The finder answers -1 when it finds no boundary; one code unit is taken then.
  return text.left(end > 0 ? end : 1);
}

}  // namespace

QString GetInitialLetter(const QString& name) {
  static const QStringList kStopWords = {"the", "a", "an", "on", "by", "in", "at"};
  const QStringList words =
      name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& word : words) {
    // "The Blue Room" skips "the" and gives "B".
    if (!kStopWords.contains(word.toLower())) return FirstGrapheme(word).toUpper();
  }
  // Reached with stop words alone ("on a" gives "o", not upper-cased) or with no words: a name of
  // spaces gives a space, which AppIconLetter turns into "A".
  return name.isEmpty() ? QStringLiteral("?") : FirstGrapheme(name);
}

QString AppIconLetter(const QString& name) {
  const QString letter = GetInitialLetter(name);
  return letter.trimmed().isEmpty() ? QStringLiteral("A") : letter.toUpper();
}

QString WorkspaceIconLetter(const QString& name) {
  return name.isEmpty() ? QStringLiteral("W") : FirstGrapheme(name).toUpper();
}

QColor HostOnlineColor(bool online, bool occupied, const QColor& offline) {
  if (!online) return offline;
  return occupied ? QColor(0x21, 0x96, 0xF3) : QColor(0x8B, 0xC3, 0x4A);
}

QString StepsText(int currentStep, int totalSteps) {
  return QStringLiteral("Step: %1/%2").arg(currentStep).arg(totalSteps);
}

double TooltipShift(double buttonX, double windowWidth) {
  // 240 is the card's width and must match cardWidth(). With the button at 700 in a window of 900
  // the shift is 900 - 948 = -48, so the card spans 652 to 892; at 100 there is room and the shift
  // is 0.
  return std::min(0.0, windowWidth - (buttonX + 240 + 8));
}

namespace {
std::mutex g_launcher_mutex;
// Call with g_launcher_mutex held; the reference is to the shared pointer itself.
std::shared_ptr<platform::UrlLauncher>& Launcher() {
  static std::shared_ptr<platform::UrlLauncher> launcher;
  return launcher;
}
}  // namespace

void SetWidgetsUrlLauncher(std::shared_ptr<platform::UrlLauncher> launcher) {
  std::lock_guard lock(g_launcher_mutex);
  Launcher() = std::move(launcher);
}

std::shared_ptr<platform::UrlLauncher> WidgetsUrlLauncher() {
  std::lock_guard lock(g_launcher_mutex);
  // Created on first use, and again after a null launcher was set.
  if (!Launcher()) Launcher() = platform::CreateUrlLauncher();
  return Launcher();
}

QString ClickTooltipState::cardText() const {
  const QString message = message_.toHtmlEscaped();
  if (!hasLink()) return message;
  // The href is a marker that linkAt can find; learnMore() takes the address from help_url_. The
  // message is escaped above, so markup in it shows as text.
  return message + QStringLiteral(" <a href=\"learn-more\"><u>%1</u></a>.").arg(learnMoreLabel());
}

ClickTooltipState::~ClickTooltipState() {
  if (watched_) watched_->removeEventFilter(this);
}

void ClickTooltipState::toggle() {
  open_ = !open_;
  updateWatch();
  emit changed();
}

void ClickTooltipState::hide() {
  if (!open_) return;
  open_ = false;
  updateWatch();
  emit changed();
}

void ClickTooltipState::updateWatch() {
  // A swallowed press keeps the window watched although the card is already closed.
  QWindow* window = (open_ || swallowing_) && button_ ? button_->window() : nullptr;
  if (window == watched_) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = window;
  if (watched_) watched_->installEventFilter(this);
}

bool ClickTooltipState::overLink(const QPointF& scenePosition) const {
  if (!open_ || !link_text_ || !link_text_->isVisible()) return false;
  const QPointF at = link_text_->mapFromScene(scenePosition);
  QString link;
  // linkAt is not part of QQuickItem, so it is called by name, in the text item's own coordinates.
  // If the call fails, the link stays empty and the press counts as off the link.
  QMetaObject::invokeMethod(link_text_, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, at.x()),
                            Q_ARG(qreal, at.y()));
  return !link.isEmpty();
}

bool ClickTooltipState::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin: {
      auto* pointer = static_cast<QPointerEvent*>(event);
      if (pointer->pointCount() == 0 || swallowing_) break;
      // "Learn more" acts on its own tap.
      if (overLink(pointer->point(0).scenePosition())) break;
      // Must be set before hide(): its updateWatch() would otherwise remove the filter, and the
      // release would reach the control under the card.
      swallowing_ = true;
      hide();
      return true;
    }
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
      // Only the moves of the swallowed press; hovering passes.
      if (swallowing_ && (event->type() == QEvent::TouchUpdate ||
                          static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton))
        return true;
      break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (!swallowing_) break;
      swallowing_ = false;
      // Removes the filter now, unless the card has been opened again meanwhile.
      updateWatch();
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void ClickTooltipState::learnMore() {
  hide();
  if (help_url_.isEmpty()) return;
  // The callers name pages of the web site by their path.
  const std::string url = providers::Config::webLink(help_url_.toStdString());
  const auto error = WidgetsUrlLauncher()->launch(url);
  // A launch that succeeds clears the error of an earlier one. hide() may have signalled before
  // this change, hence the second changed() below.
  last_error_ = error ? QString::fromStdString(*error) : QString();
  if (error) state::namedLogger("HelpButton")->warn("Cannot open {}: {}", url, *error);
  emit changed();
}

}  // namespace velmora::widgets
