// Pictures of the icon views from a local web server: loaded without
// blocking the interface thread, cached in memory, http(s) only, broken
// ones reported; SVG drawn through Qt Svg; QR codes that decode to the text.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common_code/src/widgets/network_image.h"
#include "tests/support/common/test_common.h"

namespace velmora::widgets {
namespace {

// Encodes a 32 by 16 picture of one colour as PNG in memory, so the tests need no image files.
QByteArray Png(QColor colour) {
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A web server on a free loopback port with one route for each kind of reply under test. The
// constructor binds before it starts the listening thread, so url() has the right port as soon as
// the object exists. The destructor must stop the server before the join, because the thread stays
// in its listening loop until then.
class IconServer {
 public:
  IconServer() {
    const QByteArray png = Png(Qt::red);
    server_.Get("/icon.png", [png, this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(png.toStdString(), "image/png");
    });
    server_.Get("/slow.png", [png](const httplib::Request&, httplib::Response& res) {
      // Well over the 300 ms that setSource may take, and room for about 40 ticks of a 20 ms timer
      // where the test asks for 10.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content(png.toStdString(), "image/png");
    });
    server_.Get("/logo.svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                      R"(<rect width="20" height="10" fill="#00ff00"/></svg>)",
                      "image/svg+xml");
    });
    server_.Get("/broken.png", [](const httplib::Request&, httplib::Response& res) {
      // The reply succeeds and claims to be a PNG, so the error has to come from the decoding.
      res.set_content("this is not a picture", "image/png");
    });
    // A good picture with 5 MiB after its end, as a whole reply and as one
    // that gives no length.
    const std::string huge = png.toStdString() + std::string(5 * 1024 * 1024, '\0');
    server_.Get("/huge.png", [huge](const httplib::Request&, httplib::Response& res) {
      res.set_content(huge, "image/png");
    });
    server_.Get("/endless.png", [huge](const httplib::Request&, httplib::Response& res) {
      // A chunked reply carries no length, so the size limit must act on the bytes as they arrive.
      // The provider is called again with a growing offset, sends at most 64 KiB a time, and ends
      // at the full size; a failed write ends it early when the client hangs up.
      res.set_chunked_content_provider("image/png", [huge](size_t offset, httplib::DataSink& sink) {
        if (offset >= huge.size()) {
          sink.done();
          return true;
        }
        return sink.write(huge.data() + offset, std::min<size_t>(64 * 1024, huge.size() - offset));
      });
    });
    server_.Get("/away.png", [](const httplib::Request&, httplib::Response& res) {
      // The target lies in a range reserved for documentation, so no real host is involved.
      res.set_redirect("http://192.0.2.1/icon.png");
    });
    // One request per connection, so stopping never waits for idle ones.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~IconServer() {
    server_.stop();
    thread_.join();
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Raised on the server's threads and read on the test's, hence atomic.
  std::atomic<int> hits_{0};
};

// Qt allows one application object per process, so later tests reuse the first and it is not
// deleted. The platform variable must be set before the construction, and argc and argv are static
// because QGuiApplication keeps using them.
void EnsureApp() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

// Runs the event loop in slices of up to 10 ms until pred holds, which is what lets replies and
// timers be delivered on this thread. Gives false once ms milliseconds have passed.
bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class SharedIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // The cache is shared by the whole process, so pictures of earlier tests must go. The download
    // counter is not reset, which is why the tests compare differences.
    ImageCache::instance().clear();
  }
  IconServer server_;
};

// Counts requests at the server: one for the first view, still one after the cached view, and two,
// not three, after the pair that asks together.
TEST_F(SharedIconsTest, LoadsOnceCachesAndServesTheNextViewAtOnce) {
  NetworkImage first;
  first.setSource(server_.url("/icon.png"));
  EXPECT_EQ(first.status(), "loading");
  ASSERT_TRUE(WaitFor([&] { return first.status() == "ready"; })) << first.errorString().toStdString();

  NetworkImage second;
  second.setSource(server_.url("/icon.png"));
  EXPECT_EQ(second.status(), "ready");  // from memory, no second download
  EXPECT_EQ(server_.hits(), 1);

  // Two views asking at once share one download.
  ImageCache::instance().clear();
  NetworkImage a, b;
  a.setSource(server_.url("/icon.png"));
  b.setSource(server_.url("/icon.png"));
  ASSERT_TRUE(WaitFor([&] { return a.status() == "ready" && b.status() == "ready"; }));
  EXPECT_EQ(server_.hits(), 2);
}

TEST_F(SharedIconsTest, SlowDownloadsDoNotBlockTheInterfaceThread) {
  NetworkImage image;
  QElapsedTimer timer;
  timer.start();
  image.setSource(server_.url("/slow.png"));
  // Waiting for the reply inside setSource would take at least 800 ms.
  EXPECT_LT(timer.elapsed(), 300);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  ASSERT_TRUE(WaitFor([&] { return image.status() == "ready"; }));
  EXPECT_GE(ticks, 10);  // the loop kept running during the 800 ms wait
}

TEST_F(SharedIconsTest, SvgBrokenAndNonWebAddresses) {
  NetworkImage svg;
  svg.setSource(server_.url("/logo.svg"));
  ASSERT_TRUE(WaitFor([&] { return svg.status() != "loading"; }));
  EXPECT_EQ(svg.status(), "ready");
  const auto picture = ImageCache::instance().cached(server_.url("/logo.svg"));
  ASSERT_TRUE(picture);
  // Checks the 2:1 shape of the 20 by 10 drawing, not its size in pixels, so the SVG may be drawn
  // at another scale.
  EXPECT_EQ(picture->width(), 2 * picture->height());
  EXPECT_EQ(picture->pixelColor(picture->width() / 2, picture->height() / 2), QColor(0, 255, 0));

  // The first address fails in decoding and the second, which has no route, with a 404. The other
  // four must fail before a download starts.
  struct Case {
    QString address;
  } cases[] = {{server_.url("/broken.png")},
               {server_.url("/missing.png")},
               {"file:///etc/hostname"},
               {"ftp://127.0.0.1/x.png"},
               {"not an address"},
               {"http://"}};
  const int fetched_before = ImageCache::instance().fetches();
  for (const auto& c : cases) {
    NetworkImage image;
    image.setSource(c.address);
    ASSERT_TRUE(WaitFor([&] { return image.status() != "loading"; })) << c.address.toStdString();
    EXPECT_EQ(image.status(), "error") << c.address.toStdString();
    EXPECT_FALSE(image.errorString().isEmpty());
  }
  // Only the two http addresses were fetched.
  EXPECT_EQ(ImageCache::instance().fetches() - fetched_before, 2);

  NetworkImage none;
  none.setSource("");
  EXPECT_EQ(none.status(), "none");
}

// An editor of the workspace sets the icons' addresses: a reply is read only
// up to a few MiB, whether or not it gives its length, and plain http goes
// only to this computer, redirects included.
TEST_F(SharedIconsTest, LargeRepliesAndPlainHttpElsewhereAreRefused) {
  struct Case {
    QString address;
    QString error;
    // Downloads that the case may start: 0 when the address itself is refused, 1 when the refusal
    // comes from the reply or its redirect.
    int fetches;
  } cases[] = {
      {server_.url("/huge.png"), "The picture is larger than 4 MiB", 1},
      {server_.url("/endless.png"), "The picture is larger than 4 MiB", 1},
      {"http://192.0.2.1/icon.png", "Plain http is allowed only to the loopback interface", 0},
      {"http://example.test/icon.png", "Plain http is allowed only to the loopback interface", 0},
      {server_.url("/away.png"),
       "Redirected to a refused address: Plain http is allowed only to the loopback interface", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    const int fetched_before = ImageCache::instance().fetches();
    NetworkImage image;
    image.setSource(c.address);
    ASSERT_TRUE(WaitFor([&] { return image.status() != "loading"; }));
    EXPECT_EQ(image.status(), "error");
    EXPECT_EQ(image.errorString(), c.error);
    EXPECT_EQ(ImageCache::instance().fetches() - fetched_before, c.fetches);
  }
}

TEST_F(SharedIconsTest, QrCodeDecodesToExactlyTheText) {
  const QString text = QStringLiteral("Join my workspace: https://velmora.example/join?id=abc-123");
  const QImage code = EncodeQrCode(text);
  ASSERT_FALSE(code.isNull());
  test::TempDir dir("qr");
  const QString path = QString::fromStdString(dir.File("qr.png"));
  // The code has one pixel per module, too fine for a reader, so each becomes a 6 by 6 block. The
  // default scaling does not smooth, which keeps the edges sharp.
  ASSERT_TRUE(code.scaled(code.width() * 6, code.height() * 6).save(path));
  QProcess zbar;
  zbar.start("zbarimg", {"--raw", "-q", path});
  // Also fails when the zbarimg program is not installed, since a process that did not start
  // cannot finish.
  ASSERT_TRUE(zbar.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
}

}  // namespace
}  // namespace velmora::widgets
