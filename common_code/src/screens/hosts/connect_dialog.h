// Connecting: the dialog that creates a session for an app on a computer
// and then has the native side start the viewer for it, and the dialog that
// explains a missing right to connect. Interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"
#include "platform/state/task.h"
#include "platform/toolkit/encodable_value.h"

namespace velmora::screens {

// Sent as "cmd" and "signalingServer" of "startClient"; the native side
// reads neither.
inline constexpr char kViewerCommand[] = "velmora_session.exe --client";
inline constexpr char kSignalingServer[] = "ssl://signaling.velmora.app:443";

// The session that is posted: only the app, the computer and this client's
// operating system.
api::Session ConnectSessionBody(const std::string& appId, const std::string& hostId);

// The "startClient" map, its five entries in their fixed order.
toolkit::EncodableValue StartClientArguments(const std::string& sessionId,
                                             const std::string& sessionToken,
                                             const std::string& appId);

// Whether the viewer can read a session token: three dot-separated
// Base64url parts, a JSON object as header and as payload, a Base64url
// signature, and a "member_name" claim, when there is one, that is text.
bool SessionTokenReadable(const std::string& token);

// A created session that no viewer could join: no id, no token, or a token
// the viewer cannot read.
class UnusableSession : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Posts the session. The result is the created session; fails with "API not
// set", "Workspace not set", "Session not set" (a reply outside 2xx or one
// without a session), UnusableSession, or the request's own error.
state::Task<api::Session> CreateConnectSession(state::ProviderContainer& container,
                                               std::string appId, std::string hostId);

class ConnectDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle MEMBER dialog_handle_)
  // "confirm" (asked first when opened from a link), "running" or "failed".
  Q_PROPERTY(QString stage READ stage NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
 public:
  // `confirm`: ask "Connect" / "Cancel" before anything is sent.
  ConnectDialog(app::ScreenContext& context, std::string hostId, std::string appId, bool confirm);
  ~ConnectDialog() override;

  // Runs once when this dialog's connect is over: its viewer handed to the
  // native side, its request failed, or the dialog gone before it began.
  void setEnded(std::function<void()> ended);

  QString stage() const;
  QString title() const;
  QString content() const;

  // The confirmation's "Connect" and "Cancel"; the failure's "Ok".
  Q_INVOKABLE void connectNow();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void ok();

 signals:
  void changed();

 private:
  enum class Stage { confirm, running, failed };
  // Why the stage is `failed`: the request failed or was refused, or the
  // backend made a session that cannot be joined.
  enum class Failure { unavailable, unusableSession };
  void start();
  void finished(const state::Task<api::Session>& task);
  // Marks this dialog's connect as under way, once.
  void hold();
  // Ends what hold() began (at most once).
  void release();
  app::DialogHandle* handle() const;
  bool shown() const;

  app::ScreenContext context_;
  std::string host_id_;
  std::string app_id_;
  Stage stage_;
  Failure failure_ = Failure::unavailable;
  bool started_ = false;
  bool holding_ = false;  // counted in ConnectUnderWay() until the request started
  QObject* dialog_handle_ = nullptr;
  QPointer<QObject> handle_guard_;
  std::shared_ptr<bool> released_ = std::make_shared<bool>(false);
  std::function<void()> ended_;
};

// Starts the viewer for a created session through "startClient"; the
// outcome is only logged. Runs to its end on its own; `done` runs once the
// native side has answered (or could not be asked), with whether the viewer
// was handed over.
void LaunchClient(const std::string& sessionId, const std::string& sessionToken,
                  const std::string& appId, std::function<void(bool launched)> done = {});

// Whether a connect is under way: from the press that opened a connect
// dialog until its viewer has been handed to the native side or its
// session request failed. A press meanwhile opens nothing more, so that one
// press never gives two viewers. Every opener asks this first. Counted per
// navigator, that is per app window.
bool ConnectUnderWay(const app::AppNavigator& navigator);

class ConnectPermissionsDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
 public:
  QString title() const { return QStringLiteral("Permissions required"); }
  QString content() const {
    return QStringLiteral(
        "You don't have the required permissions to launch this app on this computer. Please "
        "contact your admin for access.");
  }
};

// The rule of every opener: the connect dialog with the right to connect,
// else the permissions dialog. `confirm`: opened from a route or link.
// One session per computer from this app: while the viewer this window
// started for the computer still runs, it is brought forward instead, and
// nothing is sent to the backend. True when a connect is under way (a
// dialog, or the look for that viewer); `ended` then runs once it is over
// (see ConnectDialog::setEnded), and never otherwise.
bool OpenConnect(app::AppNavigator& navigator, const api::Host& host, const std::string& appId,
                 bool confirm, std::function<void()> ended = {});

// The presses on the cards of one view (app tiles, computer tiles), each
// card named by the caller: one connect per card at a time. A press is
// refused while the card's connect is under way, and within the system's
// double-click interval of the press that started it, so that the second
// press of a double-click never starts another viewer, however fast the
// first connect was. Interface thread only.
class ConnectPresses {
 public:
  // True: the press may connect, and the card is held until Ended().
  bool Press(const std::string& card);
  void Ended(const std::string& card);
  bool Held(const std::string& card) const;

 private:
  struct Card {
    bool under_way = false;
    QElapsedTimer since_press;
  };
  std::map<std::string, Card> cards_;
};

// A press on `card` that connects through OpenConnect unless `presses`
// refuses it; the card is released when the connect is over. `presses`
// belongs to `owner`: once `owner` has gone, the release is dropped.
void PressToConnect(QObject* owner, ConnectPresses& presses, const std::string& card,
                    app::AppNavigator& navigator, const api::Host& host, const std::string& appId);

void RegisterConnectDialogs();

}  // namespace velmora::screens
