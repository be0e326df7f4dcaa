// The computer picker (also used by the apps and members screens), the
// start-up question, and the hosting set-up road: pick the workspace
// computer this computer hosts as, answer the start-up question, register.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"

namespace velmora::screens {

using HostResult = std::function<void(std::optional<api::Host>)>;

struct HostSelectOptions {
  QString title = QStringLiteral("Select computer");
  // Runs the "Setup a new computer..." row; hands back the new computer or
  // none (cancelled).
  std::function<void(HostResult)> onSetupNewComputer;
  std::vector<api::Host> excludedHosts;
  bool onlyDeployable = false;
  bool onlyEditable = false;
  bool allowSetupNew = false;
  int steps = 0;
  QString description;
  QString emptyText = QStringLiteral("No computers found.");
};

// A computer counts as this computer when its name is this computer's
// name ("" matches nothing) or its id is the registered host's id.
bool IsThisComputer(const api::Host& host, const std::string& computerName,
                    const std::optional<std::string>& registeredId);
// The name that marks this computer in `hosts`: none ("") once the computer
// this one hosts as is listed, since this computer is that one and no
// other, whatever the others are named; else `computerName`.
std::string ThisComputerName(const std::vector<api::Host>& hosts, const std::string& computerName,
                             const std::optional<std::string>& registeredId);
// Filters by `options` then puts this computer first, keeping the order
// otherwise (a stable partition); this computer by ThisComputerName's rule.
std::vector<api::Host> OfferedHosts(const std::vector<api::Host>& hosts,
                                    const HostSelectOptions& options,
                                    const std::string& computerName,
                                    const std::optional<std::string>& registeredId);

class HostSelectPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(int steps READ steps CONSTANT)
  // "loading", "error", "empty" or "list".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  // {id, name, enabled, thisComputer} per offered computer, in order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool showSetupNew READ showSetupNew CONSTANT)
 public:
  HostSelectPopup(app::ScreenContext& context, HostSelectOptions options,
                  std::shared_ptr<std::optional<api::Host>> result);
  ~HostSelectPopup() override;

  QString title() const { return options_.title; }
  QString description() const { return options_.description; }
  int steps() const { return options_.steps; }
  QString state() const { return state_; }
  QString emptyText() const { return options_.emptyText; }
  QVariantList rows() const;
  bool showSetupNew() const { return options_.allowSetupNew; }

  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void pick(int row);
  Q_INVOKABLE void setupNew();
  // "Go back" and "Ok": closes with nothing.
  Q_INVOKABLE void closeEmpty();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  HostSelectOptions options_;
  std::shared_ptr<std::optional<api::Host>> result_;
  QPointer<app::DialogHandle> handle_;
  std::string computer_name_;
  std::string marking_name_;  // ThisComputerName of the latest list
  QString state_ = QStringLiteral("loading");
  std::vector<api::Host> offered_;
  std::optional<std::string> registered_id_;
  state::Subscription hosts_subscription_, registered_subscription_;
};

// Shows the picker; `done` gets the picked or created computer, or none.
void ShowHostSelectPopup(app::ScreenContext& context, HostSelectOptions options, HostResult done);

// What setting this computer up as `target` moves it off: "This computer
// now hosts as <computer> [in the workspace <workspace>]. It will host as
// <target> instead."; "" when it hosts as nothing else (or as `target`).
QString MoveHostingNote(state::ProviderContainer& container, const api::Host& target);

class RestartHostingDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
  // The warning of MoveHostingNote, "" for none.
  Q_PROPERTY(QString note READ note CONSTANT)
 public:
  explicit RestartHostingDialog(QString note = {}) : note_(std::move(note)) {}
  QString note() const { return note_; }
  QString title() const { return QStringLiteral("Enable hosting on startup?"); }
  QString content() const {
    return QStringLiteral(
        "Would you like this computer to start hosting automatically when the system starts?");
  }
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }
  Q_INVOKABLE void answer(bool yes);

 private:
  QString note_;
  QPointer<app::DialogHandle> handle_;
};

// true ("Yes"), false ("No, just now"), none (closed otherwise); `note`
// is shown under the question.
void ShowRestartHostingDialog(app::AppNavigator& navigator,
                              std::function<void(std::optional<bool>)> done, QString note = {});

// The hosting bar's set-up: "Start hosting" (`switching` false) or the
// button with the computer's name (true).
HostSelectOptions HostingBarSetupOptions(app::ScreenContext& context, bool switching,
                                         bool canCreateHosts);

// The common tail after the picker: ends when nothing was picked or
// `opener` has gone; otherwise asks the start-up question and registers.
// `finished` runs once the road has ended (registered or not).
void RunHostingSetup(app::ScreenContext& context, QPointer<QObject> opener,
                     HostSelectOptions options, std::function<void()> finished = nullptr);

}  // namespace velmora::screens
