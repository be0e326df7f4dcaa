// The app's one snack bar: a short message at the bottom of the window that
// goes after a few seconds. Any screen may show one; the root view shows it
// (the QML singleton "Snacks" of module Velmora.Messages).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace velmora::widgets {

class SnackBarMessenger : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
 public:
  static SnackBarMessenger& instance();
  // Registers the QML singleton (once, before the views load).
  static void registerType();

  QString text() const { return text_; }
  bool shown() const { return shown_; }
  // Replaces any message shown.
  Q_INVOKABLE void show(const QString& text);
  Q_INVOKABLE void hide();

 signals:
  void changed();

 private:
  SnackBarMessenger();
  QString text_;
  bool shown_ = false;
  QTimer timer_;
};

}  // namespace velmora::widgets
