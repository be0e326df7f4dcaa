// CopyableTextPopup's C++ side: a text to copy (a link, with whatever words
// the caller put before it), its QR code, and "Copy to clipboard", which puts
// exactly the text on the system clipboard and then shows the snack bar for
// 4 seconds while the dialog is still shown.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::widgets {

class CopyableTextPopup : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  Q_PROPERTY(QString text READ text CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString copyLabel READ copyLabel CONSTANT)
  // The snack bar's text while it shows, else empty.
  Q_PROPERTY(QString snackText READ snackText NOTIFY snackChanged)
 public:
  explicit CopyableTextPopup(QString text, std::optional<QString> title = {}, QObject* parent = nullptr);

  QString text() const { return text_; }
  QString title() const { return title_; }
  QString copyLabel() const { return QStringLiteral("Copy to clipboard"); }
  QString snackText() const { return snack_; }

  Q_INVOKABLE void copy();

 signals:
  void snackChanged();

 private:
  QString text_;
  QString title_;
  QString snack_;
  QTimer snack_timer_;
};

}  // namespace velmora::widgets
