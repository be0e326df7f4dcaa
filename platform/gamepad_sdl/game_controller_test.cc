// The SDL backing with a virtual gamepad: hot plug, element changes, and
// the values as the extended profile reports them.
#include "platform/gamepad_sdl/game_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gamepad_sdl/virtual_gamepad_linux.h"

namespace gamepad_sdl {
namespace {

using testing::PumpEvents;
using testing::VirtualGamepad;

TEST(GameControllerTest, HotPlugElementChangesAndValues) {
  ControllerCenter& center = ControllerCenter::Default();
  // Holds only if no real gamepad is attached when the test runs, since Default() opens those
  // present at its first call.
  EXPECT_TRUE(center.Controllers().empty());
  std::vector<ControllerRef> connected, disconnected;
  const int on = center.AddObserver(ControllerCenter::Notification::kDidConnect,
                                    [&](const ControllerRef& c) { connected.push_back(c); });
  const int off = center.AddObserver(ControllerCenter::Notification::kDidDisconnect,
                                     [&](const ControllerRef& c) { disconnected.push_back(c); });

  auto pad = std::make_unique<VirtualGamepad>();
  ASSERT_TRUE(pad->ok()) << SDL_GetError();
  PumpEvents();
  ASSERT_EQ(connected.size(), 1u);
  ControllerRef controller = connected[0];
  ASSERT_TRUE(controller->HasExtendedGamepad());
  EXPECT_EQ(center.Controllers(), std::vector<ControllerRef>{controller});

  int changes = 0;
  controller->SetValueChangedHandler([&] { ++changes; });
  pad->SetButton(SDL_CONTROLLER_BUTTON_A, true);
  pad->SetButton(SDL_CONTROLLER_BUTTON_START, true);
  pad->SetButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  // SDL's y axis grows downwards: -32768 / 32767 is clamped to -1 and then negated, giving the 1.0
  // expected below.
  pad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  // 16384 / 32767 is about 0.50002, hence the tolerance in the check.
  pad->SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  pad->SetAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  PumpEvents();
  // Only a lower bound, as the test does not fix how many events SDL makes of these settings.
  EXPECT_GE(changes, 1);
  const ExtendedGamepad g = controller->ReadExtendedGamepad();
  EXPECT_TRUE(g.button_a);
  EXPECT_FALSE(g.button_b);
  EXPECT_TRUE(g.button_menu);
  EXPECT_TRUE(g.dpad_left);
  EXPECT_FLOAT_EQ(g.left_thumbstick_y, 1.0f);
  EXPECT_NEAR(g.right_thumbstick_x, 0.5f, 0.001f);
  EXPECT_FLOAT_EQ(g.right_trigger, 1.0f);
  EXPECT_FLOAT_EQ(g.left_trigger, 0.0f);
  // Present because the pad has a back button, and false because that button was not pressed.
  ASSERT_TRUE(g.button_options.has_value());
  EXPECT_FALSE(*g.button_options);

  // Changes after the handler is removed reach nobody.
  controller->SetValueChangedHandler(nullptr);
  const int before = changes;
  pad->SetButton(SDL_CONTROLLER_BUTTON_A, false);
  PumpEvents();
  EXPECT_EQ(changes, before);

  pad->Detach();
  PumpEvents();
  ASSERT_EQ(disconnected.size(), 1u);
  // The same object is announced on removal as on connection, so an observer can match the two by
  // pointer.
  EXPECT_EQ(disconnected[0], controller);
  EXPECT_TRUE(center.Controllers().empty());

  // Plugged in again: a new connection.
  pad = std::make_unique<VirtualGamepad>();
  PumpEvents();
  EXPECT_EQ(connected.size(), 2u);
  // The center outlives this test and the observers refer to its local vectors, so both are
  // removed before those go away.
  center.RemoveObserver(on);
  center.RemoveObserver(off);
  pad.reset();
  PumpEvents();
  // Still 1 from the first detach: the second pad left after the observer was gone.
  EXPECT_EQ(disconnected.size(), 1u);
}

}  // namespace
}  // namespace gamepad_sdl
