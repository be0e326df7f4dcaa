// The rules of the small shared views (icons' letters, the online dot, the
// step counter, the help tooltip's placement) and the state objects the
// views create. Interface thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmora::platform {
class UrlLauncher;
}

namespace velmora::widgets {

// A name's initial: the first character, upper-cased, of its first word
// that is not one of "the", "a", "an", "on", "by", "in", "at"; when every
// word is one, the name's own first character; "?" for an empty name.
QString GetInitialLetter(const QString& name);
// The letter of AppIcon's tile: the initial upper-cased, "A" for a blank one.
QString AppIconLetter(const QString& name);
// The letter of WorkspaceIcon's tile: "W" for no name, else its first
// character upper-cased.
QString WorkspaceIconLetter(const QString& name);
// HostOnlineIcon's inner dot; `offline` is the theme's offline dot.
QColor HostOnlineColor(bool online, bool occupied, const QColor& offline = QColor::fromRgba(0xFF404040));
QString StepsText(int currentStep, int totalSteps);
// The help card's shift to the left so that it stays 8 px inside the window.
double TooltipShift(double buttonX, double windowWidth);

// Where HelpButton's "Learn more" is opened (the app's launcher; none:
// xdg-open).
void SetWidgetsUrlLauncher(std::shared_ptr<platform::UrlLauncher> launcher);
std::shared_ptr<platform::UrlLauncher> WidgetsUrlLauncher();

class WidgetRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  Q_INVOKABLE QString appIconLetter(const QString& name) const { return AppIconLetter(name); }
  Q_INVOKABLE QString workspaceIconLetter(const QString& name) const {
    return WorkspaceIconLetter(name);
  }
  Q_INVOKABLE QColor hostOnlineColor(bool online, bool occupied, const QColor& offline) const {
    return HostOnlineColor(online, occupied, offline);
  }
  Q_INVOKABLE QString stepsText(int currentStep, int totalSteps) const {
    return StepsText(currentStep, totalSteps);
  }
};

// ExpandableInfoCard's state: collapsed (2 lines) when created.
class ExpandableState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
  Q_PROPERTY(int maxLines READ maxLines NOTIFY changed)
 public:
  using QObject::QObject;
  bool expanded() const { return expanded_; }
  int maxLines() const { return expanded_ ? 10 : 2; }
  Q_INVOKABLE void toggle() {
    expanded_ = !expanded_;
    emit changed();
  }
 signals:
  void changed();

 private:
  bool expanded_ = false;
};

// HelpButton's click tooltip: open until the next tap in the window. While
// open it watches the window's presses: a tap anywhere but on the card's
// link closes it and does not reach the control under it; the wheel,
// hovering and everything else pass on to the window.
class ClickTooltipState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString message MEMBER message_ NOTIFY changed)
  Q_PROPERTY(QString helpUrl MEMBER help_url_ NOTIFY changed)
  Q_PROPERTY(bool hasLink READ hasLink NOTIFY changed)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString learnMoreLabel READ learnMoreLabel CONSTANT)
  Q_PROPERTY(int cardWidth READ cardWidth CONSTANT)
  Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
  // The card's rich text: the message, then " Learn more." with the link.
  Q_PROPERTY(QString cardText READ cardText NOTIFY changed)
  // Set by the view: the button (its window is watched) and the card's
  // text item (a tap on its link is let through).
  Q_PROPERTY(QQuickItem* button MEMBER button_ NOTIFY changed)
  Q_PROPERTY(QQuickItem* linkText MEMBER link_text_ NOTIFY changed)
 public:
  using QObject::QObject;
  ~ClickTooltipState() override;
  bool hasLink() const { return !help_url_.isEmpty(); }
  bool open() const { return open_; }
  QString learnMoreLabel() const { return QStringLiteral("Learn more"); }
  int cardWidth() const { return 240; }
  QString lastError() const { return last_error_; }
  QString cardText() const;

  Q_INVOKABLE void toggle();
  Q_INVOKABLE void hide();
  // The card's left edge, from the button's left edge and the window width.
  Q_INVOKABLE double cardX(double buttonX, double windowWidth) const {
    return buttonX + TooltipShift(buttonX, windowWidth);
  }
  // Opens the help page in the browser.
  Q_INVOKABLE void learnMore();

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool overLink(const QPointF& scenePosition) const;
  // Watches the window while open, and until a swallowed tap has ended.
  void updateWatch();

  QString message_;
  QString help_url_;
  QString last_error_;
  bool open_ = false;
  bool swallowing_ = false;
  QPointer<QQuickItem> button_;
  QPointer<QQuickItem> link_text_;
  QPointer<QWindow> watched_;
};

}  // namespace velmora::widgets
