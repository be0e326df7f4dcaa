#include "common_code/src/widgets/small_views.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <mutex>

#include <spdlog/logger.h>

#include "platform/state/named_logger.h"
#include "platform/urllauncher/url_launcher.h"

namespace velmora::widgets {

QString GetInitialLetter(const QString& name) {
  static const QStringList kStopWords = {"the", "a", "an", "on", "by", "in", "at"};
  const QStringList words =
      name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& word : words) {
    if (!kStopWords.contains(word.toLower())) return word.left(1).toUpper();
  }
  return name.isEmpty() ? QStringLiteral("?") : name.left(1);
}

QString AppIconLetter(const QString& name) {
  const QString letter = GetInitialLetter(name);
  return letter.trimmed().isEmpty() ? QStringLiteral("A") : letter.toUpper();
}

QString WorkspaceIconLetter(const QString& name) {
  return name.isEmpty() ? QStringLiteral("W") : name.left(1).toUpper();
}

QColor HostOnlineColor(bool online, bool occupied) {
  if (!online) return QColor::fromRgba(0xFF404040);
  return occupied ? QColor(0x21, 0x96, 0xF3) : QColor(0x8B, 0xC3, 0x4A);
}

QString StepsText(int currentStep, int totalSteps) {
  return QStringLiteral("Step: %1/%2").arg(currentStep).arg(totalSteps);
}

double TooltipShift(double buttonX, double windowWidth) {
  return std::min(0.0, windowWidth - (buttonX + 240 + 8));
}

namespace {
std::mutex g_launcher_mutex;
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
  if (!Launcher()) Launcher() = platform::CreateUrlLauncher();
  return Launcher();
}

QString ClickTooltipState::cardText() const {
  const QString message = message_.toHtmlEscaped();
  if (!hasLink()) return message;
  return message + QStringLiteral(" <a href=\"learn-more\"><u>%1</u></a>.").arg(learnMoreLabel());
}

void ClickTooltipState::learnMore() {
  hide();
  if (help_url_.isEmpty()) return;
  const auto error = WidgetsUrlLauncher()->launch(help_url_.toStdString());
  last_error_ = error ? QString::fromStdString(*error) : QString();
  if (error) state::namedLogger("HelpButton")->warn("Cannot open {}: {}", help_url_.toStdString(), *error);
  emit changed();
}

}  // namespace velmora::widgets
