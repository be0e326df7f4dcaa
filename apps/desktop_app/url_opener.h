// Opens an address with the desktop's default handler.
#pragma once

#include <string>

namespace desktop_app {

// Starts "xdg-open <url>" directly (no shell) and reaps it in the
// background. Returns whether the opener could be started.
bool OpenUrlWithSystem(const std::string& url);

}  // namespace desktop_app
