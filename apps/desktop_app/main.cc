// Entry point of the desktop app: the interface library runs in the engine
// of the main window.
#include "apps/desktop_app/app_main.h"
#include "velmora/app.h"

int main(int argc, char** argv) {
  return desktop_app::ApplicationMain(argc, argv, velmora::RunApp);
}
