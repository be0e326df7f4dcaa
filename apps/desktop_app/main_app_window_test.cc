/*
 * Drives the main window on Qt's offscreen platform, from launch through the delegate to closing,
 * and then its title strip, buttons and resize edges. One QGuiApplication, made before the first
 * test, serves the whole suite. Launching needs an order: the window gets its delegate,
 * AwakeFromNib gives it an entrypoint and the plugin registration, and only then does
 * ApplicationDidFinishLaunching succeed. No event loop runs, so tests call processEvents by hand
 * before they check what depends on queued events.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

#include "apps/desktop_app/app_delegate.h"
#include "apps/desktop_app/generated_plugin_registrant.h"
#include "apps/desktop_app/main_app_window.h"
#include "apps/desktop_app/window_button.h"

namespace desktop_app {
namespace {

void PumpUntil(const std::function<bool()>& done) {
  // Gives up silently after 100 passes, so the caller must check the outcome itself. The condition
  // is tested before a pass: one that already holds processes no events.
  for (int i = 0; i < 100 && !done(); ++i) QCoreApplication::processEvents();
}

class MainAppWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variables must be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // QGuiApplication keeps referring to argc and argv for its whole life, hence statics and not
    // locals.
    static int argc = 1;
    static char name[] = "desktop_app_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt tears its input devices down on its own at exit.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
  }

  static NativeServices FakeServices() {
    NativeServices services;
    // Names just the first two fields; the rest keep their defaults, which the launch test sees as
    // backing "none" and desktopAsks false. The discovery client stays null, so a test using these
    // services must not call a hosting method or "startClient".
    services.check_capture_permissions = [] { return CapturePermissions{true, true}; };
    return services;
  }

  // Stands in for the interface: builds an empty root view and keeps the
  // engine so the test can later ask for the window to be shown.
  toolkit::Engine::Entrypoint Interface() {
    // Captures the fixture, and so may run only while the test object lives.
    return [this](toolkit::Engine& engine) {
      engine_ = &engine;
      QQmlComponent component(engine.qml_engine());
      component.setData("import QtQuick\nItem {}", QUrl());
      engine.SetRootItem(qobject_cast<QQuickItem*>(component.create()));
    };
  }

  // Borrowed, and null until the entrypoint has run.
  toolkit::Engine* engine_ = nullptr;
};

TEST_F(MainAppWindowTest, LaunchKeepsTheWindowHiddenUntilTheInterfaceShowsIt) {
  // Declared before the window, which gets a raw pointer to it, so that the delegate is destroyed
  // last.
  auto delegate = std::make_shared<AppDelegate>(FakeServices());
  MainAppWindow window;
  window.set_delegate(delegate.get());
  window.AwakeFromNib(Interface(), RegisterGeneratedPlugins);
  ASSERT_TRUE(delegate->ApplicationDidFinishLaunching(&window));
  // Compares names, count and order, so a plugin added to the registrant has to be added here too.
  EXPECT_EQ(window.content_view_controller()->engine()->registry()->keys(),
            (std::vector<std::string>{"DeepLinkReceiverPlugin", "SecureStoragePlugin", "GamelistPlugin",
                                      "CrashReportPlugin", "PreferencesPlugin", "UrlLauncherPlugin",
                                      "WindowManagerPlugin"}));

  // Queued work runs first, so a show that was merely posted would be caught by the visibility
  // check below.
  QCoreApplication::processEvents();
  ASSERT_NE(engine_, nullptr);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(engine_->root_item()->parentItem(), window.contentItem());

  // The interface reaches the native channel through its engine.
  toolkit::MethodChannel channel(engine_->messenger(), kNativeChannelName);
  // Null means "no reply yet" to the wait below. The callback writes to it by reference, so it
  // must outlive the call.
  toolkit::EncodableValue answer;
  channel.InvokeMethod("checkCapturePermissions", {},
                       [&](const toolkit::MethodReply& r) { answer = r.value; });
  PumpUntil([&] { return !answer.IsNull(); });
  EXPECT_EQ(answer, toolkit::EncodableValue(toolkit::EncodableMap{{"screenCapture", true},
                                                                   {"accessibility", true},
                                                                   {"backing", "none"},
                                                                   {"desktopAsks", false}}));

  // Shown through the engine's window, as the interface would do it; the next line proves that
  // this is the same window.
  engine_->window()->show();
  EXPECT_TRUE(window.isVisible());

  // Closing tears the window down through the delegate.
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.delegate(), nullptr);
  EXPECT_EQ(engine_->root_item()->parentItem(), nullptr);
}

TEST_F(MainAppWindowTest, LaunchFailsWithoutWindowOrController) {
  auto delegate = std::make_shared<AppDelegate>(FakeServices());
  EXPECT_FALSE(delegate->ApplicationDidFinishLaunching(nullptr));
  // AwakeFromNib was not called on this one, so it has no controller to launch with.
  MainAppWindow bare;
  EXPECT_FALSE(delegate->ApplicationDidFinishLaunching(&bare));
  QObject not_a_window;
  delegate->WindowWillClose(&not_a_window);  // ignored
  delegate->WindowWillClose(nullptr);
}

TEST_F(MainAppWindowTest, StripSitsOnTopWithButtonsAtTheRightEnd) {
  // An explicit layout keeps the test independent of the setting of the machine it runs on.
  MainAppWindow window("appmenu:minimize,maximize,close");
  // The strip is its parent, so it is laid out and deleted with the strip. At 70 high in a strip
  // of 56 it belongs at (56 - 70) / 2 = -7.
  auto* tall = new QQuickItem(window.title_bar_view());
  tall->setSize(QSizeF(5, 70));
  struct Case {
    int width, height;
  };
  // The second size is smaller than the first, so shrinking is covered as well as growing.
  for (Case c : {Case{1280, 720}, Case{500, 300}, Case{1920, 1000}}) {
    SCOPED_TRACE(c.width);
    window.resize(c.width, c.height);
    QCoreApplication::processEvents();
    QQuickItem* container = window.title_bar_container();
    EXPECT_TRUE(container->isVisible());
    EXPECT_EQ(QRectF(container->position(), container->size()), QRectF(0, 0, c.width, 56));
    QQuickItem* bar = window.title_bar_view();
    EXPECT_EQ(QRectF(bar->position(), bar->size()), QRectF(0, 0, c.width, 56));
    // Carries the right edge of the previous button, starting at the left end of the button area.
    // The strict comparison below therefore demands a gap between neighbours, and the order
    // minimize, zoom, close.
    double right = c.width - MainAppWindow::kButtonAreaWidth;
    for (WindowButton* b : {window.minimize_button(), window.zoom_button(), window.close_button()}) {
      EXPECT_EQ(b->y(), 16.0);
      EXPECT_GT(b->x(), right);
      right = b->x() + b->width();
    }
    // The last button ends 4 to 16 pixels before the window's edge: between 1264 and 1276 at a
    // width of 1280.
    EXPECT_LE(right, c.width - 4.0);
    EXPECT_GE(right, c.width - 16.0);
    EXPECT_EQ(tall->y(), -7.0);  // overhangs evenly above and below
  }

  // Full screen leaves the strip alone and hides the buttons; leaving it
  // lays the strip out again.
  window.title_bar_view()->setY(3);
  window.setWindowStates(Qt::WindowFullScreen);
  window.LayoutIfNeeded();
  EXPECT_FALSE(window.title_bar_container()->isVisible());
  // The 3 set above is a marker: it survives while layout skips the strip, and turns to 0 once the
  // strip is laid out again.
  EXPECT_EQ(window.title_bar_view()->y(), 3.0);
  window.setWindowStates(Qt::WindowNoState);
  window.LayoutIfNeeded();
  EXPECT_TRUE(window.title_bar_container()->isVisible());
  EXPECT_EQ(window.title_bar_view()->y(), 0.0);
}

TEST_F(MainAppWindowTest, ButtonLayoutGivesTheButtonsAndTheirOrder) {
  using K = WindowButton::Kind;
  struct Case {
    const char* layout;
    std::vector<K> kinds;
  };
  const std::vector<K> standard = {K::kMinimize, K::kMaximize, K::kClose};
  // Names on both sides of the colon form one list, in reading order. Quotes, blanks and the
  // newline are stripped, unknown names skipped and repeats dropped: " maximize , close ,close"
  // gives maximize, close. When no known name is left, as with "menu:spacer", the standard order
  // applies.
  for (const Case& c : std::vector<Case>{
           {"appmenu:minimize,maximize,close", standard},
           {"'close,maximize,minimize:appmenu'\n", {K::kClose, K::kMaximize, K::kMinimize}},
           {"appmenu:close", {K::kClose}},
           {"close:minimize", {K::kClose, K::kMinimize}},
           {" maximize , close ,close", {K::kMaximize, K::kClose}},
           {"menu:spacer", standard},
           {"", standard},
           {":::,,", standard},
       }) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(ParseButtonLayout(c.layout), c.kinds);
  }
}

// The desktop's setting, read through a stand-in gsettings on the PATH,
// orders the buttons; each one acts.
TEST_F(MainAppWindowTest, DesktopLayoutOrdersTheButtonsAndEachActs) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  QFile script(bin.filePath("gsettings"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(
      "#!/bin/sh\n"
      "[ \"$1 $2 $3\" = \"get org.gnome.desktop.wm.preferences button-layout\" ] || exit 1\n"
      "echo \"'appmenu:close,minimize,maximize'\"\n");
  // Written out and closed before use, since Linux refuses to execute a file that is still open
  // for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The environment belongs to the whole process, so both values are saved and put back for the
  // other tests.
  const QByteArray path = qgetenv("PATH");
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
  qputenv("PATH", bin.path().toUtf8() + ":" + path);
  // Only a desktop that lays its windows' buttons out by that setting
  // gives it; elsewhere it is GNOME's default, not the desktop's.
  for (const char* other : {"", "openbox", "KDE", "XFCE"}) {
    qputenv("XDG_CURRENT_DESKTOP", other);
    EXPECT_EQ(ReadDesktopButtonLayout(), "") << other;
  }
  // The variable may be a colon-separated list, and GNOME counts in second place too. The expected
  // text lacks the quotes the script prints.
  for (const char* gnome : {"GNOME", "ubuntu:GNOME", "GNOME-Flashback:GNOME", "Unity"}) {
    qputenv("XDG_CURRENT_DESKTOP", gnome);
    EXPECT_EQ(ReadDesktopButtonLayout(), "appmenu:close,minimize,maximize") << gnome;
  }
  // The constructor reads the setting, so the window must be made before the environment is
  // restored. The desktop is still "Unity" here, from the loop's last pass.
  MainAppWindow window;
  qputenv("PATH", path);
  qputenv("XDG_CURRENT_DESKTOP", desktop);

  window.resize(800, 600);
  window.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(window.buttons().size(), 3u);
  EXPECT_EQ(window.buttons()[0], window.close_button());
  EXPECT_EQ(window.buttons()[1], window.minimize_button());
  EXPECT_EQ(window.buttons()[2], window.zoom_button());
  EXPECT_LT(window.close_button()->x(), window.minimize_button()->x());
  EXPECT_LT(window.minimize_button()->x(), window.zoom_button()->x());
  // Close is leftmost in this layout, so this check places all three buttons within the button
  // area.
  EXPECT_GT(window.close_button()->x(), 800 - MainAppWindow::kButtonAreaWidth);

  // The same button maximizes and then restores. The state is a set of flags, hence the masks.
  window.zoom_button()->Trigger();
  EXPECT_TRUE(window.windowStates() & Qt::WindowMaximized);
  window.zoom_button()->Trigger();
  EXPECT_FALSE(window.windowStates() & Qt::WindowMaximized);
  window.minimize_button()->Trigger();
  EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);
  window.showNormal();
  window.close_button()->Trigger();
  EXPECT_FALSE(window.isVisible());

  // With no readable setting the standard order holds.
  qputenv("PATH", "/nonexistent");
  EXPECT_EQ(ReadDesktopButtonLayout(), "");
  qputenv("PATH", path);
}

TEST_F(MainAppWindowTest, ButtonsShowHoverAndClickWhereTheyRest) {
  MainAppWindow window(":minimize,maximize,close");
  window.resize(400, 300);
  window.show();
  QCoreApplication::processEvents();
  WindowButton* close = window.close_button();
  // Mouse events take window coordinates, while the button's size is in its own, so the centre is
  // mapped once the layout is done.
  const QPoint centre =
      close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint();
  QTest::mouseMove(&window, centre);
  EXPECT_TRUE(close->hovered());
  EXPECT_FALSE(window.minimize_button()->hovered());
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainAppWindowTest, EdgesResizeTheWindow) {
  MainAppWindow window;
  window.resize(400, 300);
  // In a window of 400 by 300 the first three points lie 1 or 2 pixels from an edge, and near a
  // corner both edges are reported. At 28 pixels down, inside the title strip, no edge is.
  EXPECT_EQ(window.ResizeEdgesAt(QPointF(2, 150)), Qt::LeftEdge);
  EXPECT_EQ(window.ResizeEdgesAt(QPointF(398, 298)), Qt::RightEdge | Qt::BottomEdge);
  EXPECT_EQ(window.ResizeEdgesAt(QPointF(200, 1)), Qt::TopEdge);
  EXPECT_EQ(window.ResizeEdgesAt(QPointF(200, 28)), Qt::Edges());
}

}  // namespace
}  // namespace desktop_app
