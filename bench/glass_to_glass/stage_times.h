// The stages of the media road timed one by one in this process, on the
// full-motion picture that a painter (started here) keeps drawing on the
// host's display,
// with the session's own classes: the capture on demand (the call, the time
// from the screen read to the encoder holding the picture, and the colour
// conversion within it), the encode and
// decode of each codec at 20 Mbit/s and 60 frames a second, and the
// viewer's draw (a new picture, and a redraw without one) into a 1920x1080
// window on the viewer's display.
//
// Prints "stage_<name> <value> <unit>" lines.
#pragma once

#include <string>

namespace g2g {

// Sets $DISPLAY: call it before this process starts threads of its own.
void PrintStageTimes(const std::string& host_display, const std::string& viewer_display);

}  // namespace g2g
