/*
 * Follows one controller at a time and calls on_back when its B button goes from up to down. A
 * timer polls the controller centre; connect and disconnect notices pick the controller through
 * Follow, and the followed controller's change handler leads to OnChanged.
 */
#include "apps/desktop_app/gamepad_back.h"

namespace desktop_app {
namespace {

// How often the controllers are asked for changes: quick enough for a
// button press, rare enough to cost nothing.
constexpr int kPollMs = 30;

}  // namespace

GamepadBack::GamepadBack(gamepad_sdl::ControllerCenter& center, std::function<void()> on_back,
                         QObject* parent)
    : QObject(parent), center_(center), on_back_(std::move(on_back)) {
  using Notification = gamepad_sdl::ControllerCenter::Notification;
  on_connect_ = center_.AddObserver(Notification::kDidConnect, [this](const gamepad_sdl::ControllerRef& c) {
    if (!current_) Follow(c);
  });
  on_disconnect_ =
      center_.AddObserver(Notification::kDidDisconnect, [this](const gamepad_sdl::ControllerRef& c) {
        if (c == current_) Follow(nullptr);
      });
  Follow(nullptr);
  connect(&poll_, &QTimer::timeout, this, [this] { center_.Poll(); });
  poll_.start(kPollMs);
}

GamepadBack::~GamepadBack() {
  poll_.stop();
  center_.RemoveObserver(on_connect_);
  center_.RemoveObserver(on_disconnect_);
  // The handler captures this object, and the controller may outlive it.
  if (current_) current_->SetValueChangedHandler(nullptr);
}

// Null means search the attached controllers for the first with an extended gamepad. A given
// controller without one starts no search, so nothing is followed.
void GamepadBack::Follow(gamepad_sdl::ControllerRef controller) {
  if (current_) current_->SetValueChangedHandler(nullptr);
  current_ = nullptr;
  b_down_ = false;
  if (!controller) {
    for (const auto& attached : center_.Controllers()) {
      if (attached->HasExtendedGamepad()) {
        controller = attached;
        break;
      }
    }
  }
  if (!controller || !controller->HasExtendedGamepad()) return;
  current_ = std::move(controller);
  // Starting from the present state keeps a B already held from counting as a press.
  b_down_ = current_->ReadExtendedGamepad().button_b;
  current_->SetValueChangedHandler([this] { OnChanged(); });
}

void GamepadBack::OnChanged() {
  if (!current_) return;
  const bool down = current_->ReadExtendedGamepad().button_b;
  const bool pressed = down && !b_down_;  // a press, not a hold
  b_down_ = down;
  if (pressed && on_back_) on_back_();
}

}  // namespace desktop_app
