// Pictures for the icon views: images from http(s) addresses fetched
// without blocking the interface thread (the download runs in Qt's network
// stack, the decoding on a worker thread) and kept in memory; SVG through
// Qt Svg. NetworkImage draws one, centred, scaled down to fit, with rounded
// corners; until it is ready (or when it fails) the view shows its own
// stand-in. SvgIcon draws a symbol of the module's icons in one colour.
#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace velmora::widgets {

// Bytes of an image file to a picture: SVG (by its content) through Qt Svg,
// anything else through Qt's image readers, to at most 64 MiB of pixels. A
// null image when it cannot be decoded. Any thread.
QImage DecodeImage(const QByteArray& bytes, const QString& address);

// Interface thread only.
class ImageCache : public QObject {
  Q_OBJECT
 public:
  // The error, or none with the image.
  using Done = std::function<void(const QImage& image, const QString& error)>;

  static ImageCache& instance();

  // The cached picture of `address`, if any.
  std::optional<QImage> cached(const QString& address) const;
  // Calls `done` later (never from inside this call) with the picture or the
  // error. Only https addresses, and plain http ones of the loopback
  // interface, are fetched (redirects alike), and a reply only up to 4 MiB.
  void load(const QString& address, QObject* receiver, Done done);
  // How many downloads were started (for tests).
  int fetches() const { return fetches_; }
  void clear() { cache_.clear(); }

 private:
  ImageCache();
  struct Waiter {
    QPointer<QObject> receiver;
    Done done;
  };
  void finish(const QString& address, const QImage& image, const QString& error);

  QNetworkAccessManager network_;
  QCache<QString, QImage> cache_;
  QHash<QString, std::vector<Waiter>> pending_;
  int fetches_ = 0;
};

class NetworkImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
  // "none" (no address), "loading", "ready" or "error".
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
 public:
  explicit NetworkImage(QQuickItem* parent = nullptr);

  QString source() const { return source_; }
  void setSource(const QString& source);
  double radius() const { return radius_; }
  void setRadius(double radius);
  QString status() const { return status_; }
  QString errorString() const { return error_; }

  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void radiusChanged();
  void statusChanged();

 private:
  void setStatus(const QString& status, const QString& error = {});

  QString source_;
  double radius_ = 0;
  QString status_ = QStringLiteral("none");
  QString error_;
  QImage image_;
  int generation_ = 0;
};

class SvgIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // The symbol's name among the module's icons ("add", "edit", "delete",
  // "cancel", "copy", "refresh", "chevron_left", "chevron_right", "check").
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
 public:
  explicit SvgIcon(QQuickItem* parent = nullptr);
  QString name() const { return name_; }
  void setName(const QString& name);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString name_;
  QColor color_ = Qt::black;
};

// The QR code of a text, drawn black on white with a quiet zone.
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  void paint(QPainter* painter) override;

 signals:
  void textChanged();

 private:
  QString text_;
  QImage code_;
};

// The QR code of `text` as modules (one pixel each, black on white), with
// a quiet zone of four modules; null when it cannot be encoded.
QImage EncodeQrCode(const QString& text);

}  // namespace velmora::widgets
