// The question asked when the window closes while hosting runs. The answer
// "yes" closes the window; anything else keeps it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "common_code/src/app/app_navigator.h"
#include "platform/state/task.h"

namespace velmora::app {

class CloseGuardDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString content READ content CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString stopLabel READ stopLabel CONSTANT)
  Q_PROPERTY(QString continueLabel READ continueLabel CONSTANT)
 public:
  explicit CloseGuardDialog(std::function<state::Task<void>()> stopHosting);

  QString title() const { return QStringLiteral("Hosting is enabled"); }
  QString content() const { return QStringLiteral("Hosting will remain active after closing the app."); }
  QString cancelLabel() const { return QStringLiteral("Cancel"); }
  QString stopLabel() const { return QStringLiteral("Stop hosting and close"); }
  QString continueLabel() const { return QStringLiteral("Close and continue hosting"); }

  void setHandle(QPointer<DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void cancel();
  // Closes with "yes" once hosting has stopped; a failed stop keeps the
  // dialog open.
  Q_INVOKABLE void stopAndClose();
  Q_INVOKABLE void closeAndContinue();

 private:
  std::function<state::Task<void>()> stop_;
  QPointer<DialogHandle> handle_;
};

}  // namespace velmora::app
