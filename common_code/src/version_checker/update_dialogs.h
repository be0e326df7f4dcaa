// The update check's place in the interface: run once per process when the
// home page first has its workspace state, 200 ms later the offer on the
// navigator (when the routed pages are still shown), then the progress and
// completion dialogs and the failure messages, as UpdateFlow says.
// Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/version_checker/update_flow.h"

namespace velmora::updates {

struct UpdateUiOptions {
  // Ends the app; none: the process-wide quit handler.
  std::function<void(int)> quit;
  // Test seams passed on to the check and the download.
  UpdateCheckOptions check;
  std::string downloadFolder;
};

// Hooks the check into the home page's first load. Interface thread, at
// start-up; a later call replaces the options.
void InstallUpdateCheck(UpdateUiOptions options = {});

// What ends the app for the update dialogs ("Close app", after handing the
// package to the installer); none restores QCoreApplication::exit. Tests
// set it to observe the quit.
void SetUpdateQuitHandler(std::function<void(int)> quit);

// How many update checks of the home page have finished in this process,
// with or without an offer (for tests that wait for "nothing happened").
int FinishedUpdateChecks();

// How long a failure message stays.
inline constexpr int kSnackBarMs = 4000;

class UpdateController;

// The screen object of each update dialog (UpdateAppDialog.qml,
// UpdateProgressDialog.qml, UpdateCompleteDialog.qml) and of the failure
// message (UpdateSnackBar.qml).
class UpdateDialogView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool laterVisible READ laterVisible NOTIFY changed)
  Q_PROPERTY(bool closeAppVisible READ closeAppVisible NOTIFY changed)
  Q_PROPERTY(QString laterLabel READ laterLabel CONSTANT)
  Q_PROPERTY(QString closeAppLabel READ closeAppLabel CONSTANT)
  Q_PROPERTY(QString updateNowLabel READ updateNowLabel CONSTANT)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(QString bytesText READ bytesText NOTIFY changed)
 public:
  enum class Kind { kOffer, kProgress, kComplete, kMessage };
  UpdateDialogView(UpdateController* controller, Kind kind, QString message = {});

  QString title() const;
  QString text() const;
  bool laterVisible() const;
  bool closeAppVisible() const;
  QString laterLabel() const { return QStringLiteral("Later"); }
  QString closeAppLabel() const { return QStringLiteral("Close app"); }
  QString updateNowLabel() const { return QStringLiteral("Update now"); }
  double progress() const;
  QString percentText() const;
  QString bytesText() const;

  Q_INVOKABLE void later();
  Q_INVOKABLE void closeApp();
  Q_INVOKABLE void updateNow();
  Q_INVOKABLE void install();

 signals:
  void changed();

 private:
  const UpdateFlow* flow() const;
  QPointer<UpdateController> controller_;
  Kind kind_;
  QString message_;
};

// Holds the flow for the life of the navigator and keeps one dialog on it
// for the flow's current step. A dismissal the flow refuses (a forced
// offer, whatever closed it) brings the dialog straight back.
class UpdateController : public QObject {
  Q_OBJECT
 public:
  UpdateController(app::AppNavigator& navigator, state::ProviderContainer& container,
                   UpdateUiOptions options);
  ~UpdateController() override;

  void offer(UpdateOffer offer);
  UpdateFlow& flow() { return flow_; }

 signals:
  void flowChanged();

 private:
  void sync();
  void showMessage(const QString& text);

  app::AppNavigator& navigator_;
  UpdateFlow flow_;
  UpdateFlow::Dialog shown_ = UpdateFlow::Dialog::kNone;
  QPointer<app::DialogHandle> handle_;
};

}  // namespace velmora::updates
