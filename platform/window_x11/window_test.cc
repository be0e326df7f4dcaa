// Windows on a private Xvfb display: geometry, events from the X server,
// and the close button ending the application.
#include "platform/window_x11/window.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/window_x11/main_loop.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace window_x11 {
namespace {

using namespace std::chrono_literals;
using velmora::test::Subprocess;
using velmora::test::WaitUntil;

// The driver thread finds the window on the X server, and later closes it, by this title alone.
constexpr char kTitle[] = "Window Test";

// Stands in as the content view and records what reaches it. The overrides run in the
// application's loop while the driver thread polls the results, so the fields are atomic or held
// under mutex_.
class RecordingView : public View {
 public:
  void MouseMoved(const Event& e) override { Note(e); }
  void MouseDown(const Event& e) override { Note(e); }
  void MouseUp(const Event& e) override { Note(e); }
  void MouseDragged(const Event& e) override { Note(e); }
  void RightMouseDown(const Event& e) override { Note(e); }
  void RightMouseUp(const Event& e) override { Note(e); }
  void OtherMouseDown(const Event& e) override { Note(e); }
  void OtherMouseUp(const Event& e) override { Note(e); }
  void KeyDown(const Event& e) override { Note(e); }
  void KeyUp(const Event& e) override { Note(e); }
  void FlagsChanged(const Event& e) override { Note(e); }
  void ScrollWheel(const Event& e) override { Note(e); }
  bool AcceptsFirstResponder() const override { return true; }
  // Key events go to the first responder, so the view claims that role once it has a window; with
  // a null window() it does nothing.
  void ViewDidMoveToWindow() override {
    if (window()) window()->MakeFirstResponder(this);
  }
  void RemoveFromSuperview() override {
    removed = true;
    View::RemoveFromSuperview();
  }
  // The count goes up before the answer is returned, so a thread that sees the new count cannot
  // yet assume the window has acted on it.
  bool WindowShouldClose() override {
    ++close_requests;
    return !keep_open;
  }

  // Tells that a type arrived at least once. The set drops repeats and order, so neither can be
  // tested through it.
  bool Seen(EventType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.count(type) > 0;
  }
  std::atomic<bool> removed{false};
  std::atomic<int> close_requests{0};
  std::atomic<bool> keep_open{false};

 private:
  void Note(const Event& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.insert(e.type);
  }
  std::mutex mutex_;
  std::set<EventType> seen_;
};

class Delegate : public ApplicationDelegate {
 public:
  // The driver uses `view` as soon as it sees a mapped window with the title, so title and view
  // must be set before the window is ordered front.
  void ApplicationDidFinishLaunching() override {
    window = std::make_unique<Window>(Rect{{100, 100}, {640, 360}},
                                      kWindowStyleTitled | kWindowStyleClosable |
                                          kWindowStyleResizable,
                                      BackingStoreType::kBuffered, false);
    window->Center();
    window->SetTitle(kTitle);
    window->SetAcceptsMouseMovedEvents(true);
    view = std::make_shared<RecordingView>();
    view->SetWantsLayer(true);
    window->SetContentView(view);
    window->MakeKeyAndOrderFront();
    launched = true;
  }
  // Without true here, closing the sole window would leave Run() going.
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }
  void ApplicationWillTerminate() override { terminated = true; }

  std::unique_ptr<Window> window;
  std::shared_ptr<RecordingView> view;
  std::atomic<bool> launched{false};
  std::atomic<bool> terminated{false};
};

TEST(WindowTest, ShowsCentredTakesEventsAndTheCloseButtonEndsTheApplication) {
  velmora::test::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  // Set before the application is first used here and before the driver starts, as setenv must not
  // race with other threads reading the environment.
  setenv("DISPLAY", x.display().c_str(), 1);

  Delegate delegate;
  Application::Shared().SetDelegate(&delegate);
  bool layer_valid = false;
  // Run() below occupies the test's own thread until the application ends, so the checks on the
  // live window need a second one.
  std::thread driver([&] {
    ASSERT_TRUE(WaitUntil([&] {
      auto info = velmora::test::FindXWindow(x.display(), kTitle);
      return info && info->mapped;
    }));
    auto info = velmora::test::FindXWindow(x.display(), kTitle);
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 360);
    // Center() must have replaced the origin of 100, 100: on a screen 1280 wide, x would be (1280
    // - 640) / 2 = 320.
    EXPECT_EQ(info->x, (x.screen_width() - 640) / 2);
    EXPECT_EQ(info->y, (x.screen_height() - 360) / 2);
    // The layer is looked at on the loop's thread. If the task never runs, layer_valid stays false
    // and the check after Run() fails.
    MainLoop::Shared().PostTask([&] {
      layer_valid = delegate.view->layer() && delegate.view->layer()->valid();
    });

    const std::string id = std::to_string(info->id);
    // The moves come first because the clicks name no window and land wherever the pointer is.
    // Button 1 gives the left events, 3 the right, 2 the other; shift gives kFlagsChanged.
    const std::vector<std::vector<std::string>> steps = {
        {"mousemove", "--window", id, "50", "50"},
        {"mousemove", "--window", id, "60", "70"},
        {"click", "1"},
        {"click", "3"},
        {"click", "2"},
        {"click", "4"},  // wheel
        {"key", "a"},
        {"key", "shift"},
    };
    for (const auto& step : steps) {
      Subprocess::Options options;
      options.argv = {"xdotool"};
      options.argv.insert(options.argv.end(), step.begin(), step.end());
      options.env = {{"DISPLAY", x.display()}};
      options.pipe_stdin = false;
      Subprocess p(options);
      // Waiting keeps the steps in order. The result is not checked here; a step that failed shows
      // up as an event type missing below.
      p.Wait(5s);
    }
    const std::vector<EventType> expected = {
        EventType::kMouseMoved,     EventType::kLeftMouseDown,  EventType::kLeftMouseUp,
        EventType::kRightMouseDown, EventType::kRightMouseUp,   EventType::kOtherMouseDown,
        EventType::kOtherMouseUp,   EventType::kScrollWheel,    EventType::kKeyDown,
        EventType::kKeyUp,          EventType::kFlagsChanged};
    for (EventType type : expected) {
      EXPECT_TRUE(WaitUntil([&] { return delegate.view->Seen(type); }, 5s))
          << static_cast<int>(type);
    }
    // The view may keep its window open when the close button is pressed
    // (to end its session first); the next press closes it.
    delegate.view->keep_open = true;
    EXPECT_TRUE(velmora::test::CloseXWindow(x.display(), kTitle));
    EXPECT_TRUE(WaitUntil([&] { return delegate.view->close_requests == 1; }, 10s));
    // -1 means not answered yet; the task stores 1 for open or 0 for closed. Asking through the
    // loop lets the refused close finish first.
    std::atomic<int> still_open{-1};
    MainLoop::Shared().PostTask([&] { still_open = !delegate.window->IsClosed(); });
    EXPECT_TRUE(WaitUntil([&] { return still_open >= 0; }, 10s));
    EXPECT_EQ(still_open, 1);
    EXPECT_FALSE(delegate.view->removed);
    // Must come before the second request, or WindowShouldClose would refuse again.
    delegate.view->keep_open = false;
    EXPECT_TRUE(velmora::test::CloseXWindow(x.display(), kTitle));
    // A loop that does not end would hang the test: stop it after a while.
    if (!WaitUntil([&] { return delegate.terminated.load(); }, 10s)) {
      ADD_FAILURE() << "close button did not end the application";
      MainLoop::Shared().Terminate();
    }
  });
  Application::Shared().Run();
  // The driver holds references to this function's locals, so it must end before they are
  // destroyed.
  driver.join();

  EXPECT_TRUE(delegate.launched);
  EXPECT_TRUE(layer_valid) << "no OpenGL context on the window";
  // The delegate still owns the view and the window, so both can be asked after the close.
  EXPECT_TRUE(delegate.view->removed);
  EXPECT_TRUE(delegate.window->IsClosed());
  EXPECT_TRUE(delegate.terminated);
  EXPECT_TRUE(Application::Shared().windows().empty());
}

}  // namespace
}  // namespace window_x11
