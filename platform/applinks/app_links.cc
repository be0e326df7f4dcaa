/*
 * Keeps links flowing to a single running instance. A start calls HandOverOrListen: if another
 * instance answers on the local socket, the links go there, one per line, and the call returns
 * true; otherwise this instance tries to become the listener. Accept gathers each later start's
 * message and passes its lines to DeepLinkReceiver, which checks them again and holds them until a
 * listener has subscribed.
 */
#include "platform/applinks/app_links.h"

#include "platform/private_folder/private_folder.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

constexpr int kMaxLinkLength = 4096;
constexpr int kMaxMessage = 64 * 1024;

}  // namespace

// The scheme match is case-sensitive. Refusing control characters also keeps a newline out of a
// link, which the socket message relies on, since it separates links by newlines.
bool IsAppLink(const QString& link) {
  if (link.size() > kMaxLinkLength) return false;
  if (!link.startsWith(QString::fromLatin1(kAppScheme) + QLatin1Char(':'))) return false;
  for (const QChar c : link) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

DeepLinkReceiver& DeepLinkReceiver::instance() {
  static auto* receiver = new DeepLinkReceiver();
  return *receiver;
}

void DeepLinkReceiver::deliver(const QString& link) {
  if (!IsAppLink(link)) {
    spdlog::info("Ignored a link that is not one of this app's");
    return;
  }
  if (!listener_) {
    pending_.push_back(link.toStdString());
    return;
  }
  try {
    listener_(link.toStdString());
  } catch (const std::exception& e) {
    spdlog::error("Handling a link failed: {}", e.what());
  }
}

// Setting an empty function unsubscribes, and later links queue up again. The queue is moved out
// before the replay because deliver may append to pending_, which must not change the list being
// walked.
void DeepLinkReceiver::subscribe(std::function<void(const std::string&)> listener) {
  listener_ = std::move(listener);
  if (!listener_) return;
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& link : pending) deliver(QString::fromStdString(link));
}

QString SingleInstance::SocketPath(const QString& runtime_dir) {
  QString dir = runtime_dir.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : runtime_dir;
  if (dir.isEmpty()) {
    // A folder of this user's own in the temporary folder, never one that
    // another user may have made there first to take the links.
    dir = QString::fromStdString(PrivateTemporaryFolder());
    if (dir.isEmpty()) {
      spdlog::warn("No private folder for the app's socket: later starts cannot hand their links over");
      return {};
    }
  }
  return dir + QStringLiteral("/velmora-app.sock");
}

SingleInstance::SingleInstance(QString socket_path) : path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::listening() const { return server_ && server_->isListening(); }

// False means that this start should carry on as the running app, whether or not it managed to
// listen; listening() tells the two apart.
bool SingleInstance::HandOverOrListen(const QStringList& links, std::function<void()> on_link) {
  if (path_.isEmpty()) return false;  // no private folder for the socket: this start goes on alone
  {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (socket.waitForConnected(1000)) {
      QByteArray message;
      for (const QString& link : links) {
        if (IsAppLink(link)) message += link.toUtf8() + '\n';
      }
      // An empty message still brings the running window up.
      message += '\n';
      socket.write(message);
      socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
      // The socket may already have closed inside disconnectFromServer, and waitForDisconnected
      // must not be called on an unconnected one.
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      return true;
    }
  }
  on_link_ = std::move(on_link);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left by an instance that crashed answers nobody: replace it.
  QLocalServer::removeServer(path_);
  if (!server_->listen(path_)) {
    spdlog::warn("Cannot listen for links of later starts: {}", server_->errorString().toStdString());
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Only the same user's starts may hand links over.
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0 ||
        peer.uid != getuid()) {
      spdlog::warn("Refused links from another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Shared by both handlers below. Lines are split only once the sender disconnects, so a link
    // that arrives in two reads is still whole. A message of just a newline splits into empty
    // lines: nothing is delivered, but on_link_ still runs.
    auto buffer = std::make_shared<QByteArray>();
    auto finish = [this, socket, buffer] {
      const QList<QByteArray> lines = buffer->split('\n');
      for (const QByteArray& line : lines) {
        if (!line.isEmpty()) DeepLinkReceiver::instance().deliver(QString::fromUtf8(line));
      }
      buffer->clear();
      if (on_link_) on_link_();
      socket->deleteLater();
    };
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessage) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, socket, finish);
  }
}

}  // namespace velmora::platform
