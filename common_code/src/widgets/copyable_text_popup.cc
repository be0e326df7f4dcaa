/*
 * Puts the text on the clipboard, reads it back, and only on a match shows a message that a
 * single-shot timer clears; the copy and the timer's handler both emit the signal the view
 * follows.
 */
#include "common_code/src/widgets/copyable_text_popup.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmora::widgets {

CopyableTextPopup::CopyableTextPopup(QString text, std::optional<QString> title, QObject* parent)
    : QObject(parent), text_(std::move(text)), title_(title.value_or(QStringLiteral("Copy Link"))) {
  snack_timer_.setSingleShot(true);
  snack_timer_.setInterval(4000);
  connect(&snack_timer_, &QTimer::timeout, this, [this] {
    snack_.clear();
    emit snackChanged();
  });
}

void CopyableTextPopup::copy() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(text_);
  // Shown only once the clipboard holds it; this object goes with the dialog.
  if (clipboard->text() != text_) return;
  snack_ = QStringLiteral("Link copied to clipboard");
  emit snackChanged();
  // Starting a running timer restarts it: a second copy after 3 seconds keeps the message until
  // second 7.
  snack_timer_.start();
}

}  // namespace velmora::widgets
