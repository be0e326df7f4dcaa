// The login screen's object: its texts, its arrangement and "Sign in".
#pragma once

#include <QObject>
#include <QString>

#include "common_code/src/login/login_screen.h"

namespace velmora::screens {

class LoginScreenView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString headline READ headline CONSTANT)
  Q_PROPERTY(QString pitch READ pitch CONSTANT)
  Q_PROPERTY(QString signInLabel READ signInLabel CONSTANT)
  Q_PROPERTY(QString imageFailedText READ imageFailedText CONSTANT)
  Q_PROPERTY(bool signInEnabled READ signInEnabled CONSTANT)
  // Picture above the texts (height greater than width), else beside them.
  Q_PROPERTY(bool stacked READ stacked NOTIFY stackedChanged)
  // Hosting outlives signing out: while the background service hosts this
  // computer, the page says so; empty otherwise.
  Q_PROPERTY(QString hostingNotice READ hostingNotice NOTIFY hostingNoticeChanged)
 public:
  LoginScreenView(state::ProviderContainer& container, QObject* parent);

  QString headline() const { return QString::fromUtf8(login::kLoginHeadline); }
  QString pitch() const { return QString::fromUtf8(login::kLoginPitch); }
  QString signInLabel() const { return QString::fromUtf8(login::kSignInLabel); }
  QString imageFailedText() const { return QString::fromUtf8(login::kImageFailedText); }
  bool signInEnabled() const { return screen_.signInEnabled(); }
  bool stacked() const { return stacked_; }
  QString hostingNotice() const { return hosting_notice_; }

  // The view reports the size it has.
  Q_INVOKABLE void setAvailableSize(double width, double height);
  Q_INVOKABLE void signIn();

 signals:
  void stackedChanged();
  void hostingNoticeChanged();

 private:
  login::LoginScreen screen_;
  bool stacked_ = false;
  QString hosting_notice_;
};

}  // namespace velmora::screens
