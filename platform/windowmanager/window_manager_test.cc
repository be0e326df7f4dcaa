// Window preparation and close prevention on a real (offscreen) window.
#include "platform/windowmanager/window_manager.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdlib>

namespace velmora::platform {
namespace {

struct CloseCounter : WindowListener {
  int closes = 0;
  void onWindowClose() override { ++closes; }
};

// One application object serves both tests, because Qt allows a single QGuiApplication per process
// and windows need one.
class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the application is built, since Qt picks its platform plugin in that constructor;
    // the final 1 overrides a value from the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "window_manager_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
  }
};

TEST_F(WindowManagerTest, AFailedPreparationStillShowsTheWindow) {
  WindowManager manager;  // no window: applying the options fails
  bool shown = false;
  manager.waitUntilReadyToShow(WindowOptions{}, [&] { shown = true; });
  EXPECT_TRUE(shown);
}

TEST_F(WindowManagerTest, PreparesAndGuardsTheWindow) {
  QQuickWindow window;
  WindowManager manager;
  manager.attach(&window);
  manager.waitUntilReadyToShow(WindowOptions{}, [&] {
    manager.show();
    manager.setPreventClose(true);
  });
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_TRUE(window.isVisible());

  CloseCounter counter;
  manager.addListener(&counter);
  // With prevention on, closing only notifies: one callback, and the window stays visible.
  window.close();
  EXPECT_EQ(counter.closes, 1);
  EXPECT_TRUE(window.isVisible());

  manager.setPreventClose(false);
  manager.close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(counter.closes, 1);
  // The counter is destroyed before the manager, which must not keep a pointer to it.
  manager.removeListener(&counter);
}

}  // namespace
}  // namespace velmora::platform
