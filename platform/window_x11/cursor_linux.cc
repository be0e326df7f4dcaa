// The cursor over SDL: hiding through the cursor's visibility, detaching
// through relative mouse mode (the window keeps the pointer, motion comes
// as deltas). Without a display only the recorded state changes.
#include <SDL.h>

#include <atomic>

#include "platform/window_x11/cursor.h"

namespace window_x11 {
namespace {

std::atomic<bool> g_hidden{false};
std::atomic<bool> g_associated{true};

bool VideoStarted() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

void Cursor::Hide() {
  g_hidden = true;
  if (VideoStarted()) SDL_ShowCursor(SDL_DISABLE);
}

void Cursor::Unhide() {
  g_hidden = false;
  if (VideoStarted()) SDL_ShowCursor(SDL_ENABLE);
}

bool Cursor::IsHidden() { return g_hidden; }

void AssociateMouseAndCursorPosition(bool associated) {
  g_associated = associated;
  if (VideoStarted()) SDL_SetRelativeMouseMode(associated ? SDL_FALSE : SDL_TRUE);
}

bool IsMouseAssociatedWithCursorPosition() { return g_associated; }

}  // namespace window_x11
