// DeleteConfirmationPopup's C++ side: asks, runs the caller's operation on
// "Yes", and shows running, success or the operation's failure in the same
// dialog. The operation fails by throwing, or by answering false (the
// notifiers' removals answer false when the backend refused).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "platform/state/task.h"

namespace velmora::widgets {

// A failure's text as the user sees it: the first "Exception: " taken out.
std::string FailureText(const std::string& message);

class DeleteConfirmationPopup : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  // "confirm", "running", "succeeded" or "failed".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString yesLabel READ yesLabel CONSTANT)
  Q_PROPERTY(QString doneLabel READ doneLabel CONSTANT)
  Q_PROPERTY(QString tryAgainLabel READ tryAgainLabel CONSTANT)
 public:
  using Operation = std::function<state::Task<bool>()>;
  // The message of an operation that answered false.
  static constexpr const char* kRefusedText = "The action could not be completed.";

  DeleteConfirmationPopup(QString text, Operation onYes, std::optional<QString> loadingTitle = {},
                          std::optional<QString> successTitle = {}, QObject* parent = nullptr);
  // An operation without result: it fails only by throwing.
  static Operation fromVoid(std::function<state::Task<void>()> onYes);

  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }
  // How many times the operation has been started.
  int runs() const { return runs_; }

  QString phase() const;
  QString title() const;
  QString content() const;
  QString cancelLabel() const { return QStringLiteral("Cancel"); }
  QString yesLabel() const { return QStringLiteral("Yes"); }
  QString doneLabel() const { return QStringLiteral("Done"); }
  QString tryAgainLabel() const { return QStringLiteral("Try again"); }

  Q_INVOKABLE void cancel();
  Q_INVOKABLE void yes();
  Q_INVOKABLE void done();
  Q_INVOKABLE void tryAgain();

 signals:
  void changed();

 private:
  enum class Phase { kConfirm, kRunning, kSucceeded, kFailed };
  void finish(Phase phase, std::string error);

  QString text_;
  Operation on_yes_;
  QString loading_title_;
  QString success_title_;
  Phase phase_ = Phase::kConfirm;
  std::string error_;
  int runs_ = 0;
  QPointer<app::DialogHandle> handle_;
};

}  // namespace velmora::widgets
