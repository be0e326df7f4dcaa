/*
 * Takes a press on a computer's card through to a running viewer. PressToConnect filters repeated
 * presses and calls OpenConnect, which either has the native side bring forward a viewer it
 * already started or shows a ConnectDialog. That dialog requests a session from the workspace API,
 * checks its token and passes both to the native side through LaunchClient. Two dynamic properties
 * on the navigator carry the shared state: a count of connects under way and a map from computer
 * id to session id. A hold on the count has to be given back exactly once, even when the dialog
 * closes before the answers arrive.
 */
#include "common_code/src/screens/hosts/connect_dialog.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/providers/config.h"
#include "common_code/src/providers/native_channel.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"
#include "platform/toolkit/method_channel.h"

namespace velmora::screens {

namespace {
auto Logger() { return state::namedLogger("ConnectDialog"); }

// Connects under way, kept on the navigator (interface thread only).
constexpr char kUnderWay[] = "connectsUnderWay";
// Adds change to the count, where a property not set yet reads as 0. The result is clamped, so a
// surplus -1 at 0 leaves 0 and cannot cancel out the next connect's +1.
void CountConnect(QObject* navigator, int change) {
  if (!navigator) return;
  navigator->setProperty(kUnderWay, std::max(0, navigator->property(kUnderWay).toInt() + change));
}

// The sessions whose viewers this window started, by computer id: one
// session per computer from this app (interface thread only).
constexpr char kOpenViewers[] = "openViewers";
// Gives an empty string when no viewer is remembered for the computer, which OpenConnect takes as
// "nothing to bring forward".
QString OpenViewer(const QObject& navigator, const std::string& hostId) {
  return navigator.property(kOpenViewers).toMap().value(QString::fromStdString(hostId)).toString();
}
// An empty sessionId forgets the computer's viewer; any other replaces the entry, so a computer
// has at most one.
void SetOpenViewer(QObject* navigator, const std::string& hostId, const std::string& sessionId) {
  if (!navigator) return;
  QVariantMap viewers = navigator->property(kOpenViewers).toMap();
  if (sessionId.empty()) {
    viewers.remove(QString::fromStdString(hostId));
  } else {
    viewers.insert(QString::fromStdString(hostId), QString::fromStdString(sessionId));
  }
  // The map read above is a copy, so the change only takes effect once it is written back.
  navigator->setProperty(kOpenViewers, viewers);
}

// Shows the connect dialog; false when it could not be shown.
bool ShowConnectDialog(app::AppNavigator& navigator, const api::Host& host, const std::string& appId,
                       bool confirm, std::function<void()> ended) {
  app::RouteParams params;
  params.emplace("hostId", host.id.value_or(std::string()));
  params.emplace("appId", appId);
  // Left out when no confirmation is wanted; the registered factory reads a missing key as an
  // empty string, which is not "1".
  if (confirm) params.emplace("confirm", std::string(1, '1'));
  QPointer<app::DialogHandle> handle = navigator.showDialog("ConnectDialog", params, true);
  // Null when the handle is gone or carries a different screen. In that case ended was not taken
  // over and the caller still has to deal with it.
  auto* dialog = handle ? qobject_cast<ConnectDialog*>(handle->screen()) : nullptr;
  if (!dialog) return false;
  // Its request starts on the next turn of the loop, so this is in time.
  dialog->setEnded(std::move(ended));
  return true;
}
}  // namespace

bool ConnectUnderWay(const app::AppNavigator& navigator) { return navigator.property(kUnderWay).toInt() > 0; }

// An empty appId leaves the field unset instead of sending an empty string, so the request names
// no app.
api::Session ConnectSessionBody(const std::string& appId, const std::string& hostId) {
  api::Session session{.hostId = hostId, .clientOs = providers::Config::kClientOs};
  if (!appId.empty()) session.appId = appId;
  return session;
}

// Packs the session into the argument map of the "startClient" call. Here appId is sent even when
// empty, unlike in the session request.
toolkit::EncodableValue StartClientArguments(const std::string& sessionId,
                                             const std::string& sessionToken,
                                             const std::string& appId) {
  toolkit::EncodableMap map;
  map.emplace(toolkit::EncodableValue(std::string("cmd")), toolkit::EncodableValue(std::string(kViewerCommand)));
  map.emplace(toolkit::EncodableValue(std::string("sessionId")), toolkit::EncodableValue(sessionId));
  map.emplace(toolkit::EncodableValue(std::string("sessionToken")), toolkit::EncodableValue(sessionToken));
  map.emplace(toolkit::EncodableValue(std::string("appId")), toolkit::EncodableValue(appId));
  map.emplace(toolkit::EncodableValue(std::string("signalingServer")),
              toolkit::EncodableValue(std::string(kSignalingServer)));
  return toolkit::EncodableValue(std::move(map));
}

namespace {
// Base64url as the viewer reads it: no padding, no stray bits at the end.
std::optional<std::string> StrictBase64Url(std::string_view text) {
  // Four characters carry three bytes, and a remainder of one would carry just 6 bits, too few for
  // a byte. Remainders of two and three are valid endings without padding.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    if (v < 0) return std::nullopt;
    // Bits shifted out at the top were already written. Fewer than 8 are pending after each round,
    // so at most 12 matter here.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Leftover bits must be zero. "QQ" gives 1040: the top 8 of its 12 bits are 65 ("A") and the low
  // 4 are 0, so it passes. "QR" gives 1041, leaves a 1 behind and is refused.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}
}  // namespace

// Checks form only: exactly three parts separated by dots, the first two decoding to JSON objects
// and the third to bytes. The signature is decoded but not verified, so true says nothing about
// who issued the token.
bool SessionTokenReadable(const std::string& token) {
  const size_t first = token.find('.');
  const size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return false;
  auto object = [](std::string_view part) -> std::optional<nlohmann::json> {
    const std::optional<std::string> text = StrictBase64Url(part);
    if (!text) return std::nullopt;
    // With exceptions off, broken JSON yields a discarded value. That is not an object, so the
    // next check refuses it too.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    return value;
  };
  const std::string_view all(token);
  if (!object(all.substr(0, first))) return false;
  // For "aa.bb.cc" the dots are at 2 and 5, so the middle part starts at 3 and is 5 - 2 - 1 = 2
  // characters long.
  const std::optional<nlohmann::json> claims = object(all.substr(first + 1, second - first - 1));
  if (!claims || !StrictBase64Url(all.substr(second + 1))) return false;
  const auto name = claims->find("member_name");
  // The name may be absent, but if present it has to be a string; a number or null makes the token
  // unreadable.
  return name == claims->end() || name->is_string();
}

// The ids are taken by value because the coroutine still needs them after it has been suspended.
// The container is only referenced and has to outlive the task. Failures come out as exceptions
// held by the task, and their type decides which message the dialog shows.
state::Task<api::Session> CreateConnectSession(state::ProviderContainer& container,
                                               std::string appId, std::string hostId) {
  std::shared_ptr<api::Openapi> client = co_await container.readFuture(api::apiProvider);
  if (!client) throw std::runtime_error("API not set");
  const std::optional<std::string> workspace =
      co_await container.readFuture(providers::currentWorkspaceProvider);
  if (!workspace) throw std::runtime_error("Workspace not set");
  using Reply = api::ApiResult<api::Response<api::SessionResponse>>;
  // Turns the callback into something that can be awaited: the callback completes its copy of the
  // completer, and the coroutine resumes with the reply.
  state::Completer<std::shared_ptr<Reply>> done;
  client->workspacesWorkspaceIdSessionsPost(*workspace, ConnectSessionBody(appId, hostId),
                                            [done](Reply result) {
                                              done.Complete(std::make_shared<Reply>(std::move(result)));
                                            });
  const std::shared_ptr<Reply> reply = co_await done.task();
  // No HTTP answer was obtained here; an answer with an error status gets past this line and is
  // sorted out below.
  if (!reply->ok()) throw std::runtime_error(reply->error().message);
  const api::Response<api::SessionResponse>& response = reply->value();
  // Only a successful reply whose session can be joined counts: without
  // its id, or with a token the viewer cannot read, the viewer could only
  // fail to connect.
  if (response.isSuccessful() && response.body && response.body->session) {
    const api::Session& session = *response.body->session;
    // UnusableSession sets these cases apart from an unavailable computer: the request succeeded,
    // so the dialog must not claim the computer is offline or occupied.
    if (session.id.value_or("").empty() || session.token.value_or("").empty()) {
      Logger()->error("Failed to fetch session: {} (session without id or token)", response.statusCode);
      throw UnusableSession("Session without id or token");
    }
    if (!SessionTokenReadable(*session.token)) {
      Logger()->error("Failed to fetch session: {} (the session token cannot be read)", response.statusCode);
      throw UnusableSession("Session token cannot be read");
    }
    co_return session;
  }
  // Reached on an unsuccessful status, or on a successful one without a body or session.
  Logger()->error("Failed to fetch session: {}", response.statusCode);
  throw std::runtime_error("Session not set");
}

// Reports through done whether the native side accepted the start. Without a messenger done runs
// before this function returns, so callers must be ready for both an immediate and a later call.
void LaunchClient(const std::string& sessionId, const std::string& sessionToken,
                  const std::string& appId, std::function<void(bool launched)> done) {
  auto* messenger = providers::workspaceStateSettings().messenger;
  if (!messenger) {
    Logger()->info("Client launch failed: native channel not available");
    if (done) done(false);
    return;
  }
  toolkit::MethodChannel channel(messenger, providers::kNativeChannelName);
  channel.InvokeMethod("startClient", StartClientArguments(sessionId, sessionToken, appId),
                       [done = std::move(done)](const toolkit::MethodReply& reply) {
                         bool launched = false;
                         switch (reply.kind) {
                           case toolkit::MethodReply::Kind::kSuccess: {
                             const auto* text = reply.value.GetIf<std::string>();
                             Logger()->info("Client launch result: {}", text ? *text : std::string());
                             // Any success reply counts as launched; the text is only logged and
                             // may be missing.
                             launched = true;
                             break;
                           }
                           case toolkit::MethodReply::Kind::kError:
                             Logger()->info("Client launch failed: {}: {}", reply.error_code,
                                            reply.error_message);
                             break;
                           case toolkit::MethodReply::Kind::kNotImplemented:
                             Logger()->info("Client launch failed: startClient not implemented");
                             break;
                         }
                         if (done) done(launched);
                       });
}

ConnectDialog::ConnectDialog(app::ScreenContext& context, std::string hostId, std::string appId,
                             bool confirm)
    : context_(context),
      host_id_(std::move(hostId)),
      app_id_(std::move(appId)),
      stage_(confirm ? Stage::confirm : Stage::running) {
  // Started once the navigator has handed over the handle, so that a
  // result can never arrive before the dialog knows how to close.
  if (!confirm) {
    // Held from construction, before the timer fires, so a second press in between already finds a
    // connect under way.
    hold();
    QPointer<ConnectDialog> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->start();
    });
  }
}

// Once started, the closure made in start() owns the ending and may outlive this object. Before
// that, for example when a confirmation is dismissed, ended_ has to be called from here or the
// card would stay held.
ConnectDialog::~ConnectDialog() {
  // Closed before its request began: nothing is under way any more.
  if (!started_) release();
}

// Must be called before start(), which copies the callback into its own closure; a later call
// would not reach that copy.
void ConnectDialog::setEnded(std::function<void()> ended) { ended_ = std::move(ended); }

// Takes at most one count per dialog, and holding_ remembers it so that release() does not
// subtract a count that was never added.
void ConnectDialog::hold() {
  if (holding_) return;
  holding_ = true;
  CountConnect(&context_.navigator, +1);
}

// The flag is shared with the closure in start(), so whichever runs first ends the connect and the
// other does nothing. A confirmation that was never accepted holds no count, but ended_ is still
// called.
void ConnectDialog::release() {
  if (*released_) return;
  *released_ = true;
  if (holding_) CountConnect(&context_.navigator, -1);
  if (ended_) ended_();
}

QString ConnectDialog::stage() const {
  switch (stage_) {
    case Stage::confirm: return QStringLiteral("confirm");
    case Stage::running: return QStringLiteral("running");
    case Stage::failed: return QStringLiteral("failed");
  }
  return {};
}

QString ConnectDialog::title() const {
  switch (stage_) {
    case Stage::confirm: return QStringLiteral("Start a session?");
    case Stage::running: return QStringLiteral("Starting session...");
    case Stage::failed:
      return failure_ == Failure::unusableSession ? QStringLiteral("Session could not start")
                                                  : QStringLiteral("Computer unavailable");
  }
  return {};
}

QString ConnectDialog::content() const {
  switch (stage_) {
    case Stage::confirm:
      return QStringLiteral("A link asks to launch this app on this computer. Connect now?");
    case Stage::running: return {};
    case Stage::failed:
      if (failure_ == Failure::unusableSession) {
        return QStringLiteral(
            "The workspace did not hand out a session that can be joined. Try again later; if this keeps "
            "happening, contact your admin.");
      }
      return QStringLiteral("The computer is currently offline or occupied, try again later.");
  }
  return {};
}

app::DialogHandle* ConnectDialog::handle() const {
  return qobject_cast<app::DialogHandle*>(dialog_handle_);
}

// False as well when no handle is set or the handle is of another type.
bool ConnectDialog::shown() const {
  app::DialogHandle* h = handle();
  return h && h->isOpen();
}

// The stage check makes a second press harmless. hold() has to come before start(), whose closure
// subtracts one without looking at holding_.
void ConnectDialog::connectNow() {
  if (stage_ != Stage::confirm) return;
  stage_ = Stage::running;
  emit changed();
  hold();
  start();
}

// Closes the dialog only. A request already sent runs on, and if it yields a session the viewer is
// still launched.
void ConnectDialog::cancel() {
  if (auto* h = handle()) h->dismiss();
}

void ConnectDialog::ok() {
  if (auto* h = handle()) h->close(true);
}

void ConnectDialog::start() {
  // The request runs once per dialog.
  if (started_) return;
  // Also tells the destructor to leave the release to the closure below.
  started_ = true;
  // Work after this point may finish when the dialog is gone, so the closures use guarded pointers
  // and copies of the ids, not members.
  QPointer<ConnectDialog> self(this);
  // Ends the connect also after this dialog has gone.
  auto release = [released = released_, navigator = QPointer<QObject>(&context_.navigator), ended = ended_] {
    if (*released) return;
    *released = true;
    CountConnect(navigator.data(), -1);
    if (ended) ended();
  };
  try {
    CreateConnectSession(context_.container, app_id_, host_id_)
        .then([self, appId = app_id_, hostId = host_id_, release,
               navigator = QPointer<QObject>(&context_.navigator)](const state::Task<api::Session>& task) {
          // Every created session gets its viewer, also when the dialog was
          // dismissed meanwhile: left unused, the session would hold the
          // computer as occupied.
          if (!task.failed()) {
            const api::Session& session = task.get();
            const std::string sessionId = session.id.value_or("");
            LaunchClient(sessionId, session.token.value_or(""), appId,
                         [release, navigator, hostId, sessionId](bool launched) {
                           // Only a launched viewer is remembered; after a failed launch the next
                           // press asks for a new session instead of focusing a viewer that does
                           // not exist.
                           if (launched) SetOpenViewer(navigator.data(), hostId, sessionId);
                           release();
                         });
          } else {
            // No viewer follows a failed request, so the connect ends here. On success it lasts
            // until the native side has answered, which can be after the dialog has closed.
            release();
          }
          if (self) self->finished(task);
        });
  } catch (const std::exception& e) {
    // Covers an exception thrown directly while the request is being set up; failures inside the
    // task arrive through finished().
    release();
    Logger()->info("Session request failed: {}", e.what());
    stage_ = Stage::failed;
    emit changed();
  }
}

void ConnectDialog::finished(const state::Task<api::Session>& task) {
  if (task.failed()) {
    Logger()->info("Session request failed: {}", state::describeError(task.error()));
    // Rethrown only to sort the stored exception by type. Anything but UnusableSession, network
    // errors included, is shown as an unavailable computer.
    try {
      std::rethrow_exception(task.error());
    } catch (const UnusableSession&) {
      failure_ = Failure::unusableSession;
    } catch (...) {
      failure_ = Failure::unavailable;
    }
    stage_ = Stage::failed;
    emit changed();
    return;
  }
  // The viewer is on its way; the dialog closes itself without a result.
  if (shown()) handle()->dismiss();
}

// Returning false means ended will not be called and the caller has to clean up itself. True means
// a dialog is shown or the native side has been asked about an open viewer, with the outcome still
// to come.
bool OpenConnect(app::AppNavigator& navigator, const api::Host& host, const std::string& appId,
                 bool confirm, std::function<void()> ended) {
  if (ConnectUnderWay(navigator)) {
    Logger()->info("A connect is under way: press ignored");
    return false;
  }
  // An unset canConnect counts as no permission.
  if (!host.canConnect.value_or(false)) {
    navigator.showDialog("ConnectPermissionsDialog", {}, true);
    return false;
  }
  const std::string hostId = host.id.value_or(std::string());
  const QString open = OpenViewer(navigator, hostId);
  auto* messenger = providers::workspaceStateSettings().messenger;
  if (open.isEmpty() || !messenger) return ShowConnectDialog(navigator, host, appId, confirm, std::move(ended));
  // A viewer of this computer was started from here: while it runs, it is
  // brought forward and no second session is made. Held as a connect under
  // way until the native side has answered.
  CountConnect(&navigator, +1);
  // The reply may come after the navigator is gone, so the closure checks this pointer before
  // touching it.
  QPointer<app::AppNavigator> alive(&navigator);
  toolkit::MethodChannel channel(messenger, providers::kNativeChannelName);
  toolkit::EncodableMap args;
  args.emplace(toolkit::EncodableValue(std::string("sessionId")), toolkit::EncodableValue(open.toStdString()));
  channel.InvokeMethod(
      "focusClient", toolkit::EncodableValue(std::move(args)),
      [alive, host, appId, confirm, hostId, ended = std::move(ended)](const toolkit::MethodReply& reply) {
        if (!alive) return;
        // Given back before either outcome; a dialog shown below takes its own hold.
        CountConnect(alive.data(), -1);
        // An error, a missing handler or a reply that is not a bool leaves this null and is
        // treated like a viewer that has ended.
        const bool* running = reply.kind == toolkit::MethodReply::Kind::kSuccess ? reply.value.GetIf<bool>() : nullptr;
        if (running && *running) {
          Logger()->info("The viewer of this computer is open: brought forward");
          if (ended) ended();
          return;
        }
        // That viewer has ended: connect anew.
        SetOpenViewer(alive.data(), hostId, std::string());
        // OpenConnect has already returned true by now, so if no dialog can be shown, calling
        // ended is the only way left to free the card.
        if (!ShowConnectDialog(*alive, host, appId, confirm, ended) && ended) ended();
      });
  return true;
}

// Accepts a press only if the card has no connect under way and its last accepted press is at
// least one double-click interval old. With 400 ms, a connect that fails at once still swallows a
// second click at 150 ms, while one at 400 ms passes. Refused presses do not restart the clock.
bool ConnectPresses::Press(const std::string& card) {
  Card& state = cards_[card];
  if (state.under_way) return false;
  const int gesture = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  if (state.since_press.isValid() && state.since_press.elapsed() < gesture) return false;
  state.under_way = true;
  state.since_press.start();
  return true;
}

// Keeps the entry and its clock, so the double-click interval still applies after the connect has
// ended. Unknown cards are ignored.
void ConnectPresses::Ended(const std::string& card) {
  auto it = cards_.find(card);
  if (it != cards_.end()) it->second.under_way = false;
}

// Looks the card up without creating an entry, unlike Press().
bool ConnectPresses::Held(const std::string& card) const {
  auto it = cards_.find(card);
  return it != cards_.end() && it->second.under_way;
}

// presses must live at least as long as owner: the callback keeps a plain pointer to it and relies
// on the owner still existing before using it.
void PressToConnect(QObject* owner, ConnectPresses& presses, const std::string& card,
                    app::AppNavigator& navigator, const api::Host& host, const std::string& appId) {
  if (!presses.Press(card)) {
    Logger()->info("A connect of this card is under way: press ignored");
    return;
  }
  QPointer<QObject> alive(owner);
  ConnectPresses* held = &presses;
  const bool opened = OpenConnect(navigator, host, appId, /*confirm=*/false, [alive, held, card] {
    if (alive) held->Ended(card);
  });
  // The callback will not run in this case, so the card is freed here; otherwise it would refuse
  // further presses.
  if (!opened) presses.Ended(card);
}

void RegisterConnectDialogs() {
  app::RegisterScreen(
      "ConnectDialog",
      {app::AppView("ConnectDialog.qml"), [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
         // Missing parameters read as empty strings, so a dialog opened without "confirm" starts
         // connecting without asking.
         auto value = [&p](const char* key) {
           auto it = p.find(key);
           return it == p.end() ? std::string() : it->second;
         };
         return new ConnectDialog(c, value("hostId"), value("appId"), value("confirm") == "1");
       }});
  app::RegisterScreen("ConnectPermissionsDialog",
                      {app::AppView("ConnectPermissionsDialog.qml"),
                       [](app::ScreenContext&, const app::RouteParams&) -> QObject* {
                         return new ConnectPermissionsDialog();
                       }});
}

}  // namespace velmora::screens
