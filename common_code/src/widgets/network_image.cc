/*
 * Fetches, decodes and caches pictures by address, and paints them, tinted icons and QR codes as
 * Qt Quick items. A picture item asks the shared cache first; on a miss the cache checks the
 * address, downloads once for all who wait, decodes on a pool thread and returns to its own thread
 * to store the result and call the waiters. Icons come from the app's resources and QR codes are
 * made locally, so neither touches the cache.
 */
#include "common_code/src/widgets/network_image.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <qrencode.h>

#include <memory>

namespace velmora::widgets {
namespace {

// An icon is a few KiB to a few hundred; an address's reply is read only
// up to this, and decoded only to a picture of at most kMaxDecodedMiB.
constexpr qint64 kMaxPictureBytes = 4 * 1024 * 1024;
constexpr int kMaxDecodedMiB = 64;

// Why `url` is not fetched (empty when it is): http(s) with a host, plain
// http only to the loopback interface (an editor of the workspace sets the
// address; nothing on the way may change what the app shows).
QString RefusedAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
      url.host().isEmpty()) {
    return QStringLiteral("Not an http(s) address");
  }
  if (scheme == QStringLiteral("http")) {
    const QString host = url.host().toLower();
    // A host name parses to a null address, so names other than localhost are refused without a
    // lookup.
    const QHostAddress address(host);
    if (host != QStringLiteral("localhost") && (address.isNull() || !address.isLoopback())) {
      return QStringLiteral("Plain http is allowed only to the loopback interface");
    }
  }
  return {};
}

bool LooksLikeSvg(const QByteArray& bytes) {
  // Leading white space is skipped. A file that opens with an XML declaration counts only if
  // "<svg" follows within its first 1024 bytes.
  const QByteArray head = bytes.left(512).trimmed();
  return head.startsWith("<svg") || (head.startsWith("<?xml") && bytes.left(1024).contains("<svg"));
}

}  // namespace

QImage DecodeImage(const QByteArray& bytes, const QString& address) {
  if (bytes.isEmpty()) return {};
  // The content is tested as well as the suffix, since an address ending in ".svg?v=2" fails the
  // suffix test.
  if (LooksLikeSvg(bytes) || address.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return {};
    // A drawing of 24 by 12 is rendered at 512 by 256; one without a size is treated as square.
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = QSize(256, 256);
    // Drawn large enough for the biggest icon box, sharp on scaling down.
    size.scale(QSize(512, 512), Qt::KeepAspectRatio);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return {};
  // This limit is static in QImageReader and so holds for the whole process. A 5000 by 5000
  // picture at 4 bytes per pixel needs about 95 MiB, so read() returns a null image.
  reader.setAllocationLimit(kMaxDecodedMiB);
  reader.setAutoTransform(true);
  return reader.read();
}

ImageCache& ImageCache::instance() {
  // Never deleted, so its network manager is not torn down during static destruction, after the
  // application object may be gone.
  static ImageCache* cache = new ImageCache();
  return *cache;
}

// About 64 MB of decoded pictures (cost in KB).
ImageCache::ImageCache() : cache_(64 * 1024) {}

std::optional<QImage> ImageCache::cached(const QString& address) const {
  if (const QImage* image = cache_.object(address)) return *image;
  return std::nullopt;
}

void ImageCache::load(const QString& address, QObject* receiver, Done done) {
  const QUrl url(address);
  if (const QString refused = RefusedAddress(url); !refused.isEmpty()) {
    // Answers go through the event loop even when known at once, so `done` never runs inside
    // load(), and the call is dropped if the receiver is destroyed first.
    QTimer::singleShot(0, receiver, [done, refused] { done({}, refused); });
    return;
  }
  if (auto image = cached(address)) {
    QTimer::singleShot(0, receiver, [done, image = *image] { done(image, {}); });
    return;
  }
  // The first request for an address creates the entry and downloads; later ones only join it
  // until finish() removes it.
  auto& waiters = pending_[address];
  waiters.push_back({receiver, std::move(done)});
  if (waiters.size() > 1) return;  // one download per address
  ++fetches_;
  QNetworkRequest request(url);
  // A redirect is held to the same rule as the address (never from https
  // down to http, plain http only to the loopback interface).
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setTransferTimeout(30000);
  QNetworkReply* reply = network_.get(request);
  // Shared by the three handlers below. abort() leads to the finished handler, so the reason has
  // to be stored before aborting.
  auto refusal = std::make_shared<QString>();
  // Under this policy the reply waits for redirectAllowed(). An https address redirected to plain
  // http on localhost is refused, although RefusedAddress alone would accept the target.
  connect(reply, &QNetworkReply::redirected, reply, [reply, refusal, url](const QUrl& target) {
    const QString refused = RefusedAddress(target);
    if (refused.isEmpty() && !(url.scheme().toLower() == QStringLiteral("https") &&
                               target.scheme().toLower() != QStringLiteral("https"))) {
      emit reply->redirectAllowed();
      return;
    }
    *refusal = QStringLiteral("Redirected to a refused address: ") + (refused.isEmpty() ? target.scheme() : refused);
    reply->abort();
  });
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, refusal](qint64 received, qint64 total) {
    // The total is -1 when the server gives no length; the received count then enforces the limit
    // as data arrives.
    if (received <= kMaxPictureBytes && total <= kMaxPictureBytes) return;
    *refusal = QStringLiteral("The picture is larger than %1 MiB").arg(kMaxPictureBytes / (1024 * 1024));
    reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, address, refusal] {
    reply->deleteLater();
    if (!refusal->isEmpty()) {
      finish(address, {}, *refusal);
      return;
    }
    if (reply->error() != QNetworkReply::NoError) {
      finish(address, {}, reply->errorString());
      return;
    }
    const QByteArray bytes = reply->readAll();
    QPointer<ImageCache> self(this);
    // Decoding may take a while for large pictures: off the interface thread.
    QThreadPool::globalInstance()->start([self, bytes, address] {
      QImage image = DecodeImage(bytes, address);
      if (!self) return;
      // finish() changes cache_ and pending_, which load() uses too, so it is queued to the
      // cache's own thread instead of running on the pool thread.
      QMetaObject::invokeMethod(self.data(), [self, image, address] {
        if (!self) return;
        self->finish(address, image, image.isNull() ? QStringLiteral("Not a picture") : QString());
      }, Qt::QueuedConnection);
    });
  });
}

void ImageCache::finish(const QString& address, const QImage& image, const QString& error) {
  if (!image.isNull()) {
    // Counted in KiB and at least 1, so tiny pictures are not free: 512 by 512 at 4 bytes per
    // pixel costs 1024, and 64 of those fill the cache.
    const int cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    // QCache owns the copy and may delete it at once if it costs more than the whole cache; the
    // waiters get `image` itself and are not affected.
    cache_.insert(address, new QImage(image), static_cast<int>(cost));
  }
  // Taken out before the callbacks run, so one that calls load() again does not alter the list
  // being walked. Failures are not cached: the next load() downloads again.
  const auto waiters = pending_.take(address);
  for (const auto& waiter : waiters) {
    if (waiter.receiver) waiter.done(image, error);
  }
}

NetworkImage::NetworkImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void NetworkImage::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  image_ = QImage();
  // Numbers each change of source. If A is requested as 1 and B as 2, A's late answer finds 2 here
  // and is ignored, though its picture stays cached.
  const int generation = ++generation_;
  if (source_.isEmpty()) {
    setStatus(QStringLiteral("none"));
    update();
    return;
  }
  // A cached picture is set directly, which spares the view a passing "loading" status.
  if (auto image = ImageCache::instance().cached(source_)) {
    image_ = *image;
    setStatus(QStringLiteral("ready"));
    update();
    return;
  }
  setStatus(QStringLiteral("loading"));
  ImageCache::instance().load(source_, this, [this, generation](const QImage& image, const QString& error) {
    if (generation != generation_) return;  // the address changed meanwhile
    if (image.isNull()) {
      setStatus(QStringLiteral("error"), error);
    } else {
      image_ = image;
      setStatus(QStringLiteral("ready"));
    }
    update();
  });
}

void NetworkImage::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void NetworkImage::setStatus(const QString& status, const QString& error) {
  if (status == status_ && error == error_) return;
  status_ = status;
  error_ = error;
  emit statusChanged();
}

void NetworkImage::paint(QPainter* painter) {
  if (image_.isNull()) return;
  QSizeF size = image_.size();
  // Scaled down to fit; never up.
  if (size.width() > width() || size.height() > height()) size.scale(width(), height(), Qt::KeepAspectRatio);
  // Centred in the item: a 400 by 200 picture in a 100 by 100 item is drawn at 100 by 50, starting
  // 25 from the top.
  const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                      size.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setRenderHint(QPainter::Antialiasing);
  if (radius_ > 0) {
    QPainterPath clip;
    // Rounds the corners of the drawn picture, not of the item around it.
    clip.addRoundedRect(target, radius_, radius_);
    painter->setClipPath(clip);
  }
  painter->drawImage(target, image_);
}

SvgIcon::SvgIcon(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SvgIcon::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit changed();
  update();
}

void SvgIcon::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
  update();
}

void SvgIcon::paint(QPainter* painter) {
  // No symbol (yet): nothing to draw, and no file to look for.
  if (name_.isEmpty()) return;
  QSvgRenderer renderer(QStringLiteral(":/velmora/icons/%1.svg").arg(name_));
  if (!renderer.isValid() || width() < 1 || height() < 1) return;
  // Rendered in device pixels to stay sharp: an item 24 wide at a ratio of 1.5 gets an image 36
  // wide.
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  QImage image(QSize(qRound(width() * dpr), qRound(height() * dpr)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The block ends this painter before the image is drawn below.
    QPainter p(&image);
    renderer.render(&p);
    // One colour: the symbol's shape filled with `color`.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the alpha already drawn and replaces the colour, so the file's own colours do
    // not matter.
    p.fillRect(image.rect(), color_);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

QImage EncodeQrCode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest symbol that fits. A text too long for the largest
  // one gives null, and so a null image.
  QRcode* code = QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   0, QR_ECLEVEL_M);
  if (!code) return {};
  // The white margin, in modules, that readers need around the code; a symbol 21 modules wide
  // gives an image of 29 pixels.
  constexpr int kQuiet = 4;
  const int size = code->width + 2 * kQuiet;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of each byte says dark or light; the others describe the module's
      // role.
      if (code->data[y * code->width + x] & 1) image.setPixel(x + kQuiet, y + kQuiet, qRgb(0, 0, 0));
    }
  }
  QRcode_free(code);
  return image;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Encoded once per text, so repaints only scale the stored image.
  code_ = EncodeQrCode(text_);
  emit textChanged();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  if (code_.isNull()) return;
  // Smoothing would blur the edges of modules stored as single pixels.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(QRectF(0, 0, width(), height()), code_);
}

}  // namespace velmora::widgets
