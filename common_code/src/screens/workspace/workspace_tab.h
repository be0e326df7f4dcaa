// The Settings tab: its page frame (app bar with "Refresh", the members
// list as body) and the workspace card (name, icon, "Edit", "Delete") that
// the members list places above the members. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"

namespace velmora::screens {

class WorkspaceScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool wide READ wide NOTIFY wideChanged)
  Q_PROPERTY(QString title READ title NOTIFY wideChanged)
  // The members list, embedded: {view, screen}.
  Q_PROPERTY(QVariantMap body READ body CONSTANT)
  // The account icon of the narrow layout: {view, screen}, else empty.
  Q_PROPERTY(QVariantMap accountIcon READ accountIcon NOTIFY wideChanged)
 public:
  explicit WorkspaceScreen(app::ScreenContext& context, QObject* parent = nullptr);

  bool wide() const { return wide_; }
  QString title() const { return wide_ ? QString() : QStringLiteral("Workspace"); }
  QVariantMap body();
  QVariantMap accountIcon();

  Q_INVOKABLE void setAvailableWidth(double width);
  // Fetches the members again (and with them the permissions).
  Q_INVOKABLE void refresh();

 signals:
  void wideChanged();
  // The rights changed: the tab is drawn again.
  void permissionsChanged();

 private:
  app::ScreenContext context_;
  bool wide_ = true;
  QVariantMap body_;
  QVariantMap account_icon_;
  state::Subscription permissions_;
};

class WorkspaceCard : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString heading READ heading NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY changed)
  // "Edit" and "Delete" need the owner's right and the workspace's id.
  Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
  Q_PROPERTY(int headingSize READ headingSize NOTIFY changed)
 public:
  explicit WorkspaceCard(app::ScreenContext& context, QObject* parent = nullptr);

  QString heading() const { return name_.isEmpty() ? QStringLiteral("Workspace") : name_; }
  QString name() const { return name_; }
  QString iconUrl() const { return icon_url_; }
  bool canManage() const { return owner_ && !id_.isEmpty(); }
  int headingSize() const { return narrow_ ? 24 : 32; }

  // The window's width (the heading is smaller in the narrow layout).
  Q_INVOKABLE void setWindowWidth(double width);
  // "Edit" and a tap on the icon.
  Q_INVOKABLE void edit();
  Q_INVOKABLE void remove();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  QString id_;
  QString name_;
  QString icon_url_;
  bool has_icon_url_ = false;
  bool owner_ = false;
  bool narrow_ = false;
  state::Subscription permissions_;
};

}  // namespace velmora::screens
