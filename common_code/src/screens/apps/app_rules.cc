#include "common_code/src/screens/apps/app_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/desktopentry/exec_words.h"

namespace velmora::screens {

std::vector<api::App> filterApps(const std::vector<api::App>& apps, const QString& query) {
  if (query.trimmed().isEmpty()) return apps;
  const QString q = query.toLower();
  std::vector<api::App> prefix, inside;
  for (const auto& app : apps) {
    const QString name = QString::fromStdString(app.name).toLower();
    if (name.startsWith(q)) {
      prefix.push_back(app);
    } else if (name.contains(q)) {
      inside.push_back(app);
    }
  }
  prefix.insert(prefix.end(), inside.begin(), inside.end());
  return prefix;
}

QString ValidateAppName(const QString& text) {
  return text.trimmed().isEmpty() ? QStringLiteral("Name cannot be empty") : QString();
}

namespace {

bool IsExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

// One word that names a file by itself: no folder, no blank or control
// character, and nothing a launcher would read as an option.
bool IsPlainName(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || name.contains(QLatin1Char('/'))) return false;
  return std::none_of(name.begin(), name.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// A program the host runs by its name: found executable in one of PATH's
// folders. Relative entries of PATH are skipped (they depend on the folder
// the host happens to run in).
bool FoundOnPath(const QString& name) {
  if (!IsPlainName(name)) return false;
  const QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
    return QDir::isAbsolutePath(folder) && IsExecutableFile(folder + QLatin1Char('/') + name);
  });
}

// A desktop entry: its file's absolute path, or its desktop-file id (the
// file's name, which the desktop finds among the installed entries).
bool IsDesktopEntry(const QString& cmd) {
  static const QString kSuffix = QStringLiteral(".desktop");
  if (!cmd.endsWith(kSuffix)) return false;
  const QString file = cmd.mid(cmd.lastIndexOf(QLatin1Char('/')) + 1);
  if (file.size() == kSuffix.size()) return false;
  if (cmd.startsWith(QLatin1Char('/'))) return !file.startsWith(QLatin1Char('-'));
  return IsPlainName(cmd);
}

}  // namespace

namespace {

// The command's program (its first word), when the command is a command
// line; none for an empty command, an address with a scheme and the other
// platforms' forms, which name no program here.
std::optional<QString> CommandProgram(const QString& trimmed) {
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.contains(QStringLiteral(".exe")) || trimmed.contains(QStringLiteral(".app"))) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (url.isValid() && !url.scheme().isEmpty()) return std::nullopt;
  const auto words = platform::SplitExecWords(trimmed.toStdString());
  if (!words || words->empty()) return QString();
  return QString::fromStdString(words->front());
}

// The folders of the installed desktop entries and of the scheme handlers.
QStringList ApplicationFolders() {
  QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
  folders.removeDuplicates();
  return folders;
}

bool DesktopEntryInstalled(const QString& program) {
  if (program.startsWith(QLatin1Char('/'))) return QFileInfo(program).isFile();
  const QStringList folders = ApplicationFolders();
  return std::any_of(folders.begin(), folders.end(),
                     [&](const QString& folder) { return QFileInfo(folder + QLatin1Char('/') + program).isFile(); });
}

// Whether a program of this computer is registered for `scheme` (the
// desktop's "x-scheme-handler/<scheme>" in its caches and choices).
bool SchemeHandled(const QString& scheme) {
  if (scheme == QStringLiteral("file")) return true;
  const QByteArray key = "x-scheme-handler/" + scheme.toLower().toUtf8() + "=";
  QStringList files;
  for (const QString& folder : ApplicationFolders()) {
    files << folder + QStringLiteral("/mimeinfo.cache") << folder + QStringLiteral("/mimeapps.list");
  }
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
    files << folder + QStringLiteral("/mimeapps.list");
  }
  for (const QString& path : files) {
    QFile file(path);
    if (file.size() > (1 << 20) || !file.open(QIODevice::ReadOnly)) continue;
    while (!file.atEnd()) {
      const QByteArray line = file.readLine().trimmed();
      if (line.startsWith(key) && line.size() > key.size()) return true;
    }
  }
  return false;
}

}  // namespace

QString ValidateAppCmd(const QString& text) {
  const QString trimmed = text.trimmed();
  const std::optional<QString> program = CommandProgram(trimmed);
  if (!program) return {};
  // What the host starts on this system: a command line, split as a
  // desktop entry's Exec key is split; its first word names the program:
  // a desktop entry, an absolute path or a program's name. Whether that
  // program is there is the host's to know (see AppCmdNote).
  if (!program->isEmpty()) {
    if (IsDesktopEntry(*program)) return {};
    const bool entry_like = program->endsWith(QStringLiteral(".desktop"));
    if (!entry_like && (program->startsWith(QLatin1Char('/')) || IsPlainName(*program))) return {};
  }
  return QStringLiteral("Provide a valid .exe or .app path, or URI scheme");
}

QString AppCmdNote(const QString& text) {
  const QString trimmed = text.trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  const bool other_platform = trimmed.contains(QStringLiteral(".exe")) || trimmed.contains(QStringLiteral(".app"));
  if (!other_platform && url.isValid() && !url.scheme().isEmpty()) {
    if (SchemeHandled(url.scheme())) return {};
    return QStringLiteral("No program on this computer opens %1: addresses; the computer that runs the app needs one.")
        .arg(url.scheme());
  }
  const std::optional<QString> program = CommandProgram(trimmed);
  if (!program || program->isEmpty() || !ValidateAppCmd(trimmed).isEmpty()) return {};
  bool here = false;
  if (IsDesktopEntry(*program)) {
    here = DesktopEntryInstalled(*program);
  } else if (program->startsWith(QLatin1Char('/'))) {
    here = IsExecutableFile(*program);
  } else {
    here = FoundOnPath(*program);
  }
  if (here) return {};
  return QStringLiteral("%1 is not a program on this computer; the computer that runs the app needs it.").arg(*program);
}

QString AppCmdHint() { return QStringLiteral("Leave empty to stream the whole desktop"); }

QString CommandWordFor(const QString& path) {
  const std::string text = path.toStdString();
  const auto words = platform::SplitExecWords(text);
  if (words && words->size() == 1 && words->front() == text) return path;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return QString::fromStdString(quoted);
}

QString ValidateAppIconUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
      !url.host().isEmpty()) {
    return {};
  }
  return QStringLiteral("Invalid URL");
}

QString PreviewAppIconUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || !ValidateAppIconUrl(trimmed).isEmpty()) return {};
  return trimmed;
}

bool ShownInAppsTab(const api::App& app) { return app.hostCount.value_or(0) > 0; }

std::vector<api::App> SuggestedApps(const std::vector<api::App>& installed,
                                    const std::vector<api::App>& workspaceApps) {
  std::vector<api::App> out;
  for (const auto& app : installed) {
    const bool known = std::any_of(workspaceApps.begin(), workspaceApps.end(),
                                   [&](const api::App& w) { return w.name == app.name; });
    if (known) continue;
    out.push_back(app);
    if (out.size() == 5) break;
  }
  return out;
}

EmptyStateGrid EmptyStateGridFor(int count, double width) {
  const int tiles = std::min(count, 5) + 1;
  int columns = 1;
  for (int c = tiles; c >= 1; --c) {
    if (c * kAppTileWidth <= width) {
      columns = c;
      break;
    }
  }
  if (columns >= 3 || tiles < 3) return {columns, columns - 1};
  return {width >= 2 * kAppTileWidth ? 2 : 1, std::min(count, 3)};
}

int LibraryColumns(double width) {
  const double columns = std::ceil((width - 16) / kAppTileWidth);
  return std::max(1, static_cast<int>(std::isfinite(columns) ? columns : 1));
}

QString EncodedId(const std::string& id) {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
}

}  // namespace velmora::screens
