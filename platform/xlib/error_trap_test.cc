// The process's one X error trap on a private Xvfb: errors reach the route of
// their display and no other, what no route takes reaches the handler found
// before the trap, and a broken connection routed as ours ends nothing.
// gtest comes before Xlib, whose macros (None, Bool) it would trip on.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tests/support/xvfb/xvfb_fixture.h"

#include "platform/xlib/error_trap.h"
#include "platform/xlib/handles.h"

namespace xlib {
namespace {

std::atomic<int> g_unrouted{0};
int CountUnrouted(::Display*, XErrorEvent*) {
  ++g_unrouted;
  return 0;
}

// One failing request (BadWindow), met synchronously.
void MakeError(::Display* dpy) {
  XWindowAttributes attributes;
  XGetWindowAttributes(dpy, 0x1fffffe, &attributes);
}

class ErrorTrapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As a handler in place before any layer routes its display.
    XSetErrorHandler(CountUnrouted);
  }
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    g_unrouted = 0;
  }
  DisplayPtr Open() { return DisplayPtr(XOpenDisplay(x_.display().c_str())); }

  velmora::test::XvfbDisplay x_{64, 64};
};

TEST_F(ErrorTrapTest, EachErrorReachesTheRouteOfItsDisplayOnly) {
  auto a = Open(), b = Open(), other = Open();
  ASSERT_TRUE(a && b && other);
  std::vector<int> on_a, on_b;
  ErrorRoute route_a(a.get(), [&](const XErrorEvent& e) {
    on_a.push_back(e.error_code);
    return true;
  });
  ErrorRoute route_b(b.get(), [&](const XErrorEvent& e) {
    on_b.push_back(e.error_code);
    return true;
  });
  MakeError(a.get());
  MakeError(a.get());
  MakeError(b.get());
  MakeError(other.get());
  EXPECT_EQ(on_a, (std::vector<int>{BadWindow, BadWindow}));
  EXPECT_EQ(on_b, (std::vector<int>{BadWindow}));
  EXPECT_EQ(g_unrouted, 1);
}

TEST_F(ErrorTrapTest, ADeclinedOrEndedRoutePassesTheErrorOn) {
  auto dpy = Open();
  ASSERT_TRUE(dpy);
  int older = 0, newer = 0;
  // Two owners on one display (windows on SDL's connection, say): the
  // newer declines what is not its own, the older takes it.
  auto first = std::make_unique<ErrorRoute>(dpy.get(), [&](const XErrorEvent&) {
    ++older;
    return true;
  });
  auto second = std::make_unique<ErrorRoute>(dpy.get(), [&](const XErrorEvent&) {
    ++newer;
    return false;
  });
  MakeError(dpy.get());
  EXPECT_EQ(newer, 1);
  EXPECT_EQ(older, 1);
  EXPECT_EQ(g_unrouted, 0);
  first.reset();
  MakeError(dpy.get());
  EXPECT_EQ(newer, 2);
  EXPECT_EQ(older, 1);
  EXPECT_EQ(g_unrouted, 1);
  second.reset();
  MakeError(dpy.get());
  EXPECT_EQ(newer, 2);
  EXPECT_EQ(g_unrouted, 2);
}

TEST_F(ErrorTrapTest, ABrokenRoutedConnectionEndsNothing) {
  ::Display* dpy = XOpenDisplay(x_.display().c_str());
  ASSERT_NE(dpy, nullptr);
  std::atomic<int> io_errors{0};
  std::atomic<bool> dead{false};
  ErrorRoute route(
      dpy, [](const XErrorEvent&) { return true; },
      [&] {
        ++io_errors;
        return true;
      });
  XSetIOErrorExitHandler(
      dpy, [](::Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
      &dead);
  x_.Stop();
  XSync(dpy, False);
  EXPECT_EQ(io_errors, 1);
  EXPECT_TRUE(dead);
  // Xlib leaves a broken connection locked: it is left behind, not closed.
}

}  // namespace
}  // namespace xlib
