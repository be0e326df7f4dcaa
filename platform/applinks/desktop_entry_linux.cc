#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/applinks/app_links.h"
#include "platform/desktopentry/desktop_quote.h"

extern char** environ;

namespace velmora::platform {

namespace {

// How every entry this program writes begins.
constexpr char kEntryHead[] = "[Desktop Entry]\nType=Application\nName=Velmora\nExec=";

// Makes the entry the scheme's handler (xdg-mime; absent on some systems).
// It gets standard input from /dev/null and no descriptor of ours past
// standard error, as every program this app starts.
void MakeSchemeHandler() {
  const std::string mime = std::string("x-scheme-handler/") + kAppScheme;
  const char* argv[] = {"xdg-mime", "default", "velmora.desktop", mime.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "xdg-mime", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

std::optional<std::string> InstallDesktopEntry(const std::string& executable) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/applications");
  const QString path = folder + QStringLiteral("/velmora.desktop");
  // An installed package brings its entry: <prefix>/share/applications
  // beside the program's <prefix>/lib/velmora folder. A copy of ours in the
  // user's folder would shadow it, so it goes.
  const QString packaged = QFileInfo(QString::fromStdString(executable)).absolutePath() +
                           QStringLiteral("/../../share/applications/velmora.desktop");
  if (QFileInfo::exists(packaged)) {
    QFile own(path);
    if (own.open(QIODevice::ReadOnly) && own.read(sizeof(kEntryHead) - 1) == QByteArray(kEntryHead)) {
      own.close();
      own.remove();
    }
    MakeSchemeHandler();
    return QFileInfo(packaged).canonicalFilePath().toStdString();
  }
  if (!QDir().mkpath(folder)) return std::nullopt;
  // Quoted for the Exec key: the path may hold blanks and characters the
  // key's rules reserve.
  const QString exec = QString::fromStdString(DesktopQuote(executable));
  const QString entry = QString::fromLatin1(kEntryHead) +
                        QStringLiteral(
                            "%1 %u\n"
                            "Terminal=false\n"
                            "NoDisplay=false\n"
                            "Categories=Network;RemoteAccess;\n"
                            "MimeType=x-scheme-handler/%2;\n")
                            .arg(exec, QString::fromLatin1(kAppScheme));
  QFile current(path);
  if (current.open(QIODevice::ReadOnly) && QString::fromUtf8(current.readAll()) == entry) {
    return path.toStdString();
  }
  current.close();
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(entry.toUtf8()) < 0 || !out.commit()) {
    spdlog::warn("Cannot write the desktop entry {}", path.toStdString());
    return std::nullopt;
  }
  MakeSchemeHandler();
  return path.toStdString();
}

}  // namespace velmora::platform
