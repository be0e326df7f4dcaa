// The local pointer's cursor: hiding it, and detaching the mouse from it so
// that moving the mouse reports only motion while the cursor stays where it
// was. Main thread.
#pragma once

namespace window_x11 {

class Cursor {
 public:
  static void Hide();
  static void Unhide();
  // The state last set through this layer.
  static bool IsHidden();
};

// False: the mouse no longer moves the cursor and reports only deltas.
void AssociateMouseAndCursorPosition(bool associated);
bool IsMouseAssociatedWithCursorPosition();

}  // namespace window_x11
