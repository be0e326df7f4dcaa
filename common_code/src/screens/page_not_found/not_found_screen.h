// The router's error page and the page of a resource that no longer exists.
#pragma once

#include <QObject>
#include <QString>

#include "common_code/src/app/app_navigator.h"

namespace velmora::screens {

// Holds the navigator by reference, so the navigator must outlive this object. The properties are
// constant: the location is fixed at construction and is only displayed, while home() goes to the
// root path whatever the location was.
class NotFoundScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString location READ location CONSTANT)
  Q_PROPERTY(QString homeLabel READ homeLabel CONSTANT)
 public:
  NotFoundScreen(app::AppNavigator& navigator, QString location)
      : navigator_(navigator), location_(std::move(location)) {}
  QString title() const { return QStringLiteral("Page not found"); }
  QString location() const { return location_; }
  QString homeLabel() const { return QStringLiteral("Home"); }
  Q_INVOKABLE void home() { navigator_.go(QStringLiteral("/")); }

 private:
  app::AppNavigator& navigator_;
  QString location_;
};

// Both the message and the way out are chosen by whoever opens the page.
class ResourceNotFoundScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString buttonLabel READ buttonLabel CONSTANT)
 public:
  ResourceNotFoundScreen(app::AppNavigator& navigator, QString message, QString returnPath)
      : navigator_(navigator), message_(std::move(message)), return_path_(std::move(returnPath)) {}
  QString message() const { return message_; }
  QString buttonLabel() const { return QStringLiteral("Go back"); }
  // Goes to the path given at construction, not to the previous entry of a navigation history, so
  // the opener must pass a path that leads somewhere useful.
  Q_INVOKABLE void goBack() { navigator_.go(return_path_); }

 private:
  app::AppNavigator& navigator_;
  QString message_;
  QString return_path_;
};

// Registers the shell's own screens with the navigator.
void RegisterShellScreens();

}  // namespace velmora::screens
