// The title bar in the window's top strip: the product's name on the drag
// area, the feedback button and the theme button.
#pragma once

#include <QObject>
#include <QString>

#include "common_code/src/app/app_navigator.h"
#include "platform/state/container.h"
#include "platform/windowmanager/window_manager.h"

namespace velmora::app {

class WindowTitleBar : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(int buttonAreaWidth READ buttonAreaWidth CONSTANT)
  // The feedback button is shown only while the routed pages are: over the
  // sign-in screen or the loader it could open nothing.
  Q_PROPERTY(bool feedbackShown READ feedbackShown NOTIFY feedbackShownChanged)
 public:
  WindowTitleBar(state::ProviderContainer& container, AppNavigator& navigator,
                 platform::WindowManager& windows, QObject* parent);

  QString title() const { return QStringLiteral("Velmora"); }
  // The room the window keeps for its buttons at the bar's right end.
  int buttonAreaWidth() const { return 108; }
  bool feedbackShown() const { return navigator_.mounted(); }

  // Opens the feedback dialog, only while the routed pages are shown.
  Q_INVOKABLE void openFeedback();
  Q_INVOKABLE void toggleTheme();
  // Double click on the drag area: maximise, or restore when maximised.
  Q_INVOKABLE void toggleMaximized();
  Q_INVOKABLE void startDrag();

 signals:
  void feedbackShownChanged();

 private:
  state::ProviderContainer& container_;
  AppNavigator& navigator_;
  platform::WindowManager& windows_;
};

}  // namespace velmora::app
