// The window's image on a private Xvfb display, beside another thread whose
// own X connection keeps drawing errors: the image keeps its shared memory
// and takes none of that thread's errors. Then another client destroys the
// window under the puts: the puts are refused, the window closes and the
// application ends, all without ending the process.
#include "platform/window_x11/window_image.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/window.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// SDL's window-system header and X11 last: their macros clash with the
// names above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace window_x11 {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_errors{0};
int CountXError(::Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

class Delegate : public ApplicationDelegate {
 public:
  void ApplicationDidFinishLaunching() override {
    window = std::make_unique<Window>(Rect{{0, 0}, {64, 48}}, kWindowStyleTitled,
                                      BackingStoreType::kBuffered, false);
    window->SetTitle("Window Image Test");
    window->MakeKeyAndOrderFront();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window->native_handle()), &info)) {
      xid = info.info.x11.window;
    }
    launched.set_value();
  }
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }
  void ApplicationWillTerminate() override { terminated = true; }

  std::unique_ptr<Window> window;
  unsigned long xid = 0;
  std::promise<void> launched;
  std::atomic<bool> terminated{false};
};

// Runs `task` on the main loop and waits for it.
template <typename F>
auto OnMain(F task) {
  std::packaged_task<decltype(task())()> packaged(std::move(task));
  auto result = packaged.get_future();
  MainLoop::Shared().PostTask([&packaged] { packaged(); });
  return result.get();
}

TEST(WindowImageTest, OtherConnectionsErrorsStayTheirsAndADestroyedWindowEndsNothing) {
  velmora::test::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  setenv("DISPLAY", x.display().c_str(), 1);
  // The process's Xlib handler, as another part (the clipboard's thread)
  // installs one for its own connection.
  XSetErrorHandler(CountXError);

  Delegate delegate;
  Application::Shared().SetDelegate(&delegate);
  std::unique_ptr<WindowImage> image;
  std::thread driver([&] {
    delegate.launched.get_future().wait();
    ASSERT_NE(delegate.xid, 0u);
    // Another connection on another thread: every request an error.
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::thread noisy([&] {
      ::Display* dpy = XOpenDisplay(x.display().c_str());
      if (!dpy) return;
      XWindowAttributes attributes;
      while (!stop) {
        XGetWindowAttributes(dpy, 0x1fffffe, &attributes);  // no such window
        ++asked;
      }
      XCloseDisplay(dpy);
    });
    ASSERT_TRUE(velmora::test::WaitUntil([&] { return asked > 10; }, 10s));
    const int sizes_with_shared_memory = OnMain([&] {
      image = WindowImage::ForWindow(delegate.window.get());
      int shared = 0;
      for (int i = 0; image && i < 40; ++i) {
        // Each new size attaches a new segment.
        if (image->Resize(64 - (i % 2) * 2, 48) && image->shared_memory()) ++shared;
      }
      return shared;
    });
    stop = true;
    noisy.join();
    EXPECT_EQ(sizes_with_shared_memory, 40);
    EXPECT_EQ(g_errors, asked.load()) << "errors of the other connection went astray";

    const bool shown = OnMain([&] {
      std::fill(image->pixels(), image->pixels() + image->stride() * image->height(), 0x80);
      image->Put(0, 0, image->width(), image->height());
      return image->Flush();
    });
    EXPECT_TRUE(shown);

    // Another client destroys the window; the puts after it are refused.
    // The main loop then learns of it and closes the window.
    const bool refused = OnMain([&] {
      ::Display* dpy = XOpenDisplay(x.display().c_str());
      if (!dpy) return false;
      XDestroyWindow(dpy, delegate.xid);
      XSync(dpy, False);
      XCloseDisplay(dpy);
      image->Put(0, 0, image->width(), image->height());
      return !image->Flush();
    });
    EXPECT_TRUE(refused);
    if (!velmora::test::WaitUntil([&] { return delegate.terminated.load(); }, 10s)) {
      ADD_FAILURE() << "the destroyed window did not close";
      MainLoop::Shared().Terminate();
    }
  });
  Application::Shared().Run();
  driver.join();
  image.reset();
  EXPECT_TRUE(delegate.window->IsClosed());
  EXPECT_TRUE(Application::Shared().windows().empty());
  Application::Shared().SetDelegate(nullptr);
}

}  // namespace
}  // namespace window_x11
