// Links of the app's URL scheme ("velmora:"): the process-wide receiver
// that the interface subscribes to, and the one-instance-per-user server.
// Interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace velmora::platform {

inline constexpr char kAppScheme[] = "velmora";

// Whether `link` may be handed to the interface: a "velmora:" link of
// reasonable length without control characters.
bool IsAppLink(const QString& link);

class DeepLinkReceiver {
 public:
  static DeepLinkReceiver& instance();

  // Links that arrive before anybody subscribes are kept for the first
  // subscriber, in order.
  void deliver(const QString& link);
  // Replaces the subscriber; none stops delivery.
  void subscribe(std::function<void(const std::string&)> listener);

 private:
  std::function<void(const std::string&)> listener_;
  std::vector<std::string> pending_;
};

// One running app per user: the first start listens on a local socket in
// $XDG_RUNTIME_DIR; a later start hands its links to the first one and ends.
class SingleInstance : public QObject {
 public:
  // The socket's path for this user (`runtime_dir` empty: XDG_RUNTIME_DIR,
  // else this user's private folder in the temporary folder); empty (logged)
  // when that folder is refused, and then no socket is used.
  static QString SocketPath(const QString& runtime_dir = QString());

  explicit SingleInstance(QString socket_path = SocketPath());
  ~SingleInstance() override;

  // True: another instance took `links` (this process should end). False:
  // this process is the first; it now listens and hands every link it is
  // sent to the receiver, then calls `on_link` (bring the window up).
  bool HandOverOrListen(const QStringList& links, std::function<void()> on_link = nullptr);
  bool listening() const;

 private:
  void Accept();
  QString path_;
  QLocalServer* server_ = nullptr;
  std::function<void()> on_link_;
};

// Writes the desktop entry that registers `executable` for the scheme in
// the user's applications folder ($XDG_DATA_HOME/applications) when it is
// missing or different, and makes it the scheme's handler. Answers the
// entry's path, or none when it could not be written.
std::optional<std::string> InstallDesktopEntry(const std::string& executable);

}  // namespace velmora::platform
