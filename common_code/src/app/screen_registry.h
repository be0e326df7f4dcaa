// How the navigator makes a page or dialog: each screen has a Qt Quick view
// and a C++ object beside it (what the view shows, the actions it offers).
// Screens register under their name; a name nobody registered gets a plain
// page that shows the name. Interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <string>

#include "common_code/src/app/routes.h"
#include "platform/state/container.h"

namespace velmora::app {

class AppNavigator;

// What a screen object is made with. Both outlive every screen object.
struct ScreenContext {
  state::ProviderContainer& container;
  AppNavigator& navigator;
};

struct ScreenSpec {
  // The view, e.g. QUrl("qrc:/qt/qml/App/MainScaffold.qml").
  QUrl view;
  // The screen object; the navigator owns it (parents it) and deletes it
  // when its page or dialog goes.
  std::function<QObject*(ScreenContext& context, const RouteParams& params)> create;
};

void RegisterScreen(const std::string& name, ScreenSpec spec);
// The registered spec, or the placeholder page for `name`.
ScreenSpec FindScreen(const std::string& name);
// The view URL of a file of the App module.
QUrl AppView(const char* file);
// A screen shown inside another one's view (a ScreenLoader's spec): makes
// the screen object of `name`, parented to `parent`, and answers
// {view, screen}. An unregistered name gives the placeholder page.
QVariantMap EmbedScreen(ScreenContext& context, const std::string& name, const RouteParams& params,
                        QObject* parent);

// The plain page of a screen that is not built yet.
class PlaceholderScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
 public:
  PlaceholderScreen(QString name, const RouteParams& params);
  QString name() const { return name_; }

 private:
  QString name_;
};

}  // namespace velmora::app
