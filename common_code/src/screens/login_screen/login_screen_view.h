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
 public:
  LoginScreenView(state::ProviderContainer& container, QObject* parent);

  QString headline() const { return QString::fromUtf8(login::kLoginHeadline); }
  QString pitch() const { return QString::fromUtf8(login::kLoginPitch); }
  QString signInLabel() const { return QString::fromUtf8(login::kSignInLabel); }
  QString imageFailedText() const { return QString::fromUtf8(login::kImageFailedText); }
  bool signInEnabled() const { return screen_.signInEnabled(); }
  bool stacked() const { return stacked_; }

  // The view reports the size it has.
  Q_INVOKABLE void setAvailableSize(double width, double height);
  Q_INVOKABLE void signIn();

 signals:
  void stackedChanged();

 private:
  login::LoginScreen screen_;
  bool stacked_ = false;
};

}  // namespace velmora::screens
