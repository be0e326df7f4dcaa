// The overlay library's platform backend for a view: display size and
// scale, mouse, keyboard and gamepad state for the current library context.
//
// Threads: main thread only.
#pragma once

namespace window_x11 {

struct Event;
class View;

// Sets the backend up for the view's window and drawing context; false
// while the view has no window or context yet.
bool ImGuiImplViewInit(View* view);
void ImGuiImplViewShutdown();
// Before the library's own new frame.
void ImGuiImplViewNewFrame(View* view);
// Hands one of the view's events (its window-system record) to the
// library. True when the library used it.
bool ImGuiImplViewHandleEvent(const Event& event);

}  // namespace window_x11
